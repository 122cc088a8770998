// The service client: one method per endpoint, each request sent through the host's HTTP facility,
// the `{data}` / `{error}` envelope read, and every answer decoded into a page record.

import { errorMessage, httpFetch } from "./bridge";
import { deviceInfo } from "./commands";
import {
  decodeAccount,
  decodeAnalysisResponse,
  decodeAuthResult,
  decodeErrorBody,
  decodeEstimate,
  decodeLedgerPage,
  decodeOrderPage,
  decodeOrderStatus,
  decodePlacedOrder,
  decodePreparedText,
  decodeRechargeCatalog,
  decodeReleaseInfo,
} from "./decode";
import {
  abortError,
  APIError,
  errorFromResponse,
  NETWORK_FAILED_MESSAGE,
  NETWORK_TIMEOUT_MESSAGE,
  SIGN_IN_FIRST_MESSAGE,
} from "./errors";
import type { HostHttpInit, HostHttpResponse } from "./host";
import type {
  Account,
  AnalysisResponse,
  AuthResult,
  Estimate,
  LedgerPage,
  OrderPage,
  OrderStatus,
  PlacedOrder,
  PreparedText,
  RechargeCatalog,
  ReleaseInfo,
} from "./records";
import { API_BASE } from "./service-root";

export const REQUEST_TIMEOUT_MS = 30_000;
export const ANALYZE_TIMEOUT_MS = 90_000;

/** Who is calling, as the service sees it; built once per page. */
export interface ClientIdentity {
  userAgent: string;
  device: string;
  deviceId: string | null;
  /** The operating system as `device_info` names it ("windows", "linux"). */
  os: string;
}

const FALLBACK_IDENTITY: ClientIdentity = {
  userAgent: "Parsolet/1.0.0 (Windows)",
  device: "PC · Windows",
  deviceId: null,
  os: "windows",
};

/** The identity for an answer of `device_info`; an answer without its text members counts as a failure. */
export function identityFromDeviceInfo(info: unknown): ClientIdentity {
  const fields = (typeof info === "object" && info !== null ? info : {}) as Record<string, unknown>;
  const { os, arch, version, deviceId } = fields;
  if (typeof os !== "string" || typeof arch !== "string" || typeof version !== "string") return FALLBACK_IDENTITY;
  const platform = `${os === "windows" ? "Windows" : os} ${arch}`;
  return {
    userAgent: `Parsolet/${version} (${platform})`,
    device: `PC · ${platform}`,
    deviceId: typeof deviceId === "string" ? deviceId : null,
    os,
  };
}

let identity: Promise<ClientIdentity> | null = null;

/** Asks the host once per page; a failing `device_info` gives the fallback identity. */
export function clientIdentity(): Promise<ClientIdentity> {
  identity ??= deviceInfo().then(identityFromDeviceInfo, () => FALLBACK_IDENTITY);
  return identity;
}

const DEVICE_ID = /^[0-9a-f]{64}$/;

export type HttpFetch = (url: string, init: HostHttpInit) => Promise<HostHttpResponse>;

export interface RequestOptions {
  query?: Record<string, string>;
  body?: unknown;
  /** False for the endpoints that need no token. */
  auth?: boolean;
  /** The token to send instead of the client's. */
  bearer?: string;
  timeoutMs?: number;
  signal?: AbortSignal;
}

function header(headers: [string, string][], name: string): string | undefined {
  const wanted = name.toLowerCase();
  return headers.find(([key]) => key.toLowerCase() === wanted)?.[1];
}

/** The leading decimal digits of a Retry-After header, or null. */
function retryAfterSeconds(value: string | undefined): number | null {
  const digits = value === undefined ? null : /^\s*(\d+)/.exec(value);
  return digits ? Number(digits[1]) : null;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Where a client reads the session token afresh for each request that needs one. */
export type TokenSource = () => Promise<string | null>;

export class APIClient {
  private token: string | null = null;
  private tokenSource: TokenSource | null = null;

  constructor(
    private readonly base: string | null,
    private readonly identity: ClientIdentity,
    private readonly fetcher: HttpFetch = httpFetch,
  ) {}

  setToken(token: string | null): void {
    this.token = token;
  }

  /** The token held with `setToken`; a client that reads a token source holds none. */
  get currentToken(): string | null {
    return this.token;
  }

  /**
   * Reads the token from `source` before every request that needs one, instead of holding it: for
   * a window whose session can be replaced in another window while it is open.
   */
  setTokenSource(source: TokenSource | null): void {
    this.tokenSource = source;
  }

  /** Sends one request and resolves with the answer's `data`. */
  async request(method: string, path: string, options: RequestOptions = {}): Promise<unknown> {
    if (this.base === null) throw new APIError({ kind: "notConfigured" });
    // Joined as text: a URL parser would resolve an encoded dot segment ("%2E%2E") in the path.
    const query = new URLSearchParams(options.query ?? {}).toString();
    const url = `${this.base}/${path}${query === "" ? "" : `?${query}`}`;

    const headers: Record<string, string> = { Accept: "application/json", "User-Agent": this.identity.userAgent };
    if (options.body !== undefined) headers["Content-Type"] = "application/json";
    if (options.auth !== false) {
      const token =
        options.bearer !== undefined ? options.bearer : this.tokenSource !== null ? await this.tokenSource() : this.token;
      if (!token) throw new APIError({ kind: "unauthorized", message: SIGN_IN_FIRST_MESSAGE });
      headers.Authorization = `Bearer ${token}`;
    }

    const caller = options.signal;
    if (caller?.aborted) throw abortError();
    const cancel = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      cancel.abort();
    }, options.timeoutMs ?? REQUEST_TIMEOUT_MS);
    const onCallerAbort = () => cancel.abort();
    caller?.addEventListener("abort", onCallerAbort, { once: true });

    let response: HostHttpResponse;
    try {
      response = await this.fetcher(url, {
        method,
        headers,
        body: options.body === undefined ? undefined : JSON.stringify(options.body),
        signal: cancel.signal,
      });
    } catch (cause) {
      if (caller?.aborted) throw abortError();
      if (timedOut) throw new APIError({ kind: "network", message: NETWORK_TIMEOUT_MESSAGE });
      // A refusal by the host's HTTP scope lands here too: it reads like a failed connection.
      console.error(`Parsolet: request ${path} failed:`, errorMessage(cause));
      throw new APIError({ kind: "network", message: NETWORK_FAILED_MESSAGE });
    } finally {
      clearTimeout(timer);
      caller?.removeEventListener("abort", onCallerAbort);
    }

    const body = parseJson(response.body);
    if (response.status >= 200 && response.status <= 299) {
      if (typeof body === "object" && body !== null && !Array.isArray(body) && Object.hasOwn(body, "data")) {
        return (body as { data: unknown }).data;
      }
      throw new APIError({ kind: "badResponse", status: response.status });
    }
    const retryAfter = retryAfterSeconds(header(response.headers, "Retry-After"));
    throw errorFromResponse(response.status, decodeErrorBody(body), retryAfter);
  }

  /** A request whose `data` goes through a decoder; a decoding failure is `badResponse` (HTTP 200). */
  private async call<T>(method: string, path: string, decode: (data: unknown) => T, options?: RequestOptions): Promise<T> {
    const data = await this.request(method, path, options);
    try {
      return decode(data);
    } catch (cause) {
      console.error(`Parsolet: cannot decode ${path}:`, errorMessage(cause));
      throw new APIError({ kind: "badResponse", status: 200 });
    }
  }

  async sendCode(email: string): Promise<void> {
    await this.request("POST", "auth/email/send", { auth: false, body: { email, consent: { terms: true } } });
  }

  verify(email: string, code: string): Promise<AuthResult> {
    const body: Record<string, unknown> = { email, code, device: this.identity.device, consent: { terms: true } };
    if (this.identity.deviceId !== null && DEVICE_ID.test(this.identity.deviceId)) {
      body.deviceId = this.identity.deviceId;
      body.platform = this.identity.os;
    }
    return this.call("POST", "auth/email/verify", decodeAuthResult, { auth: false, body });
  }

  async logout(token: string): Promise<void> {
    await this.request("POST", "auth/logout", { bearer: token, body: {} });
  }

  me(): Promise<Account> {
    return this.call("GET", "me", decodeAccount);
  }

  estimate(chars: number): Promise<Estimate> {
    return this.call("GET", "estimate", decodeEstimate, { auth: false, query: { chars: String(chars) } });
  }

  prepare(text: string, signal?: AbortSignal): Promise<PreparedText> {
    return this.call("POST", "text/prepare", decodePreparedText, { body: { text }, signal });
  }

  analyze(text: string, signal?: AbortSignal): Promise<AnalysisResponse> {
    return this.call("POST", "analyze", decodeAnalysisResponse, {
      body: { text },
      signal,
      timeoutMs: ANALYZE_TIMEOUT_MS,
    });
  }

  ledger(cursor?: string | null, signal?: AbortSignal): Promise<LedgerPage> {
    return this.call("GET", "credits/ledger", decodeLedgerPage, { query: cursor ? { cursor } : {}, signal });
  }

  rechargeOrders(cursor?: string | null, signal?: AbortSignal): Promise<OrderPage> {
    return this.call("GET", "recharge/orders", decodeOrderPage, { query: cursor ? { cursor } : {}, signal });
  }

  rechargeCatalog(): Promise<RechargeCatalog> {
    return this.call("GET", "recharge/packages", decodeRechargeCatalog);
  }

  createOrder(packageId: number): Promise<PlacedOrder> {
    return this.call("POST", "recharge/orders", decodePlacedOrder, { body: { packageId } });
  }

  order(id: string): Promise<OrderStatus> {
    // Dots too, so that an id of "." or ".." stays one segment instead of moving up the path.
    const segment = encodeURIComponent(id).replaceAll(".", "%2E");
    return this.call("GET", `recharge/orders/${segment}`, decodeOrderStatus);
  }

  latestWindowsRelease(): Promise<ReleaseInfo> {
    return this.call("GET", "app/windows", decodeReleaseInfo, { auth: false });
  }
}

/** A new client over the API base and this page's identity. */
export async function createAPIClient(): Promise<APIClient> {
  return new APIClient(API_BASE, await clientIdentity());
}

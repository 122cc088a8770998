// A stand-in for the host around one account page in Chromium: `window.__PARSOLET__` injected before
// the page's scripts, whose commands, events, HTTP requests and window calls are answered here in
// Node. It also plays the main page's part in the account exchange (`account-request`,
// `account-refresh`, `signed-in`, `sign-out`) by asking the service for the account with its token,
// and keeps the analysis cache in memory, as the host's cache commands do on disk.

import { createHash, randomBytes } from "node:crypto";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { inject } from "vitest";
import { DEFAULT_SERVICE_ROOT } from "../vite.config";
import { ARTIFACTS, type Scheme } from "./browser";
import { expectChineseDrawn } from "./glyphs";

/** What the harness needs of the service: its root (without `/api/v1`). */
export interface AccountService {
  root: string;
}

export interface HostOptions {
  scheme?: Scheme;
  viewport?: { width: number; height: number };
  /** The stored session token. */
  token?: string | null;
  version?: string;
  /** The device id `device_info` answers; a fresh one by default, so every sign-up may earn its bonus. */
  deviceId?: string;
  /** Cache entries by "kind/key". */
  cache?: Map<string, string>;
}

export interface HostedPage {
  page: Page;
  /** Commands in order, with their arguments. */
  commands: { cmd: string; args: Record<string, unknown> | undefined }[];
  /** Events the page sent: `to` null for a broadcast. */
  events: { to: string | null; name: string; payload: unknown }[];
  opened: string[];
  titles: string[];
  cache: Map<string, string>;
  token(): string | null;
  /** Delivers an event to the page, as the host's bus does. */
  deliver(name: string, payload: unknown): Promise<void>;
  shot(name: string): Promise<void>;
  close(): Promise<void>;
}

export function cacheKey(text: string): string {
  return createHash("sha256").update(text, "utf8").digest("hex");
}

/** The account as the main page broadcasts it: the page record, or null. */
function accountEvent(record: Record<string, unknown> | null): unknown {
  if (record === null) return null;
  return { email: record.email, credits: record.credits, costRange: record.cost_range ?? null };
}

/** Opens `path` (a document with its query) of the built bundle under a harness host in a new context. */
export async function openHosted(
  browser: Browser,
  service: AccountService,
  path: string,
  options: HostOptions = {},
): Promise<HostedPage> {
  const scheme = options.scheme ?? "light";
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 860, height: 640 },
    colorScheme: scheme,
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  let token = options.token ?? null;
  const cache = options.cache ?? new Map<string, string>();
  const deviceId = options.deviceId ?? randomBytes(32).toString("hex");
  const hosted: HostedPage = {
    page,
    commands: [],
    events: [],
    opened: [],
    titles: [],
    cache,
    token: () => token,
    deliver: (name, payload) =>
      page.evaluate(([n, p]) => (window as unknown as { __deliver(n: string, p: unknown): void }).__deliver(n, p), [
        name,
        payload,
      ] as const),
    shot: async (name) => {
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await page.screenshot({ path: join(ARTIFACTS, `${name}-${scheme}.png`), animations: "disabled" });
      await expectChineseDrawn(page, name);
    },
    close: () => context.close(),
  };

  // As the main page does: read `me` with the session token and broadcast what it read. With
  // nobody signed in a request is answered with null and a refresh with nothing; an expired
  // session broadcasts null.
  const broadcastAccount = async (refresh = false) => {
    if (token === null) {
      if (!refresh) await hosted.deliver("account", null).catch(() => {});
      return;
    }
    const response = await fetch(`${service.root}/api/v1/me`, {
      headers: { Accept: "application/json", Authorization: `Bearer ${token}` },
    });
    if (response.status === 401) token = null;
    else if (!response.ok) return;
    const body = (await response.json()) as { data?: Record<string, unknown> };
    await hosted.deliver("account", token === null ? null : accountEvent(body.data ?? null)).catch(() => {});
  };
  const ofKind = (kind: unknown) => [...cache.entries()].filter(([name]) => name.startsWith(`${String(kind)}/`));

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    token_get: () => token,
    device_info: () => ({ os: "linux", arch: "x86_64", version: options.version ?? "1.0.1", deviceId }),
    close_window: () => null,
    open_login: () => null,
    open_recharge: () => null,
    cache_read: (args) => cache.get(`${args.kind}/${args.key}`) ?? null,
    cache_write: (args) => {
      cache.set(`${args.kind}/${args.key}`, String(args.json));
      return null;
    },
    cache_keys: (args) => ofKind(args.kind).map(([name]) => name.slice(name.indexOf("/") + 1)),
    cache_list: (args) => ofKind(args.kind).map(([, json]) => json),
    cache_delete: (args) => {
      cache.delete(`${args.kind}/${args.key}`);
      return null;
    },
    cache_clear: () => {
      cache.clear();
      return null;
    },
    cache_stats: () => ({
      sentences: ofKind("sentences").length,
      bytes: [...cache.values()].reduce((sum, json) => sum + Buffer.byteLength(json), 0),
    }),
  };

  await page.exposeFunction("__hostInvoke", (cmd: string, args: Record<string, unknown> | undefined) => {
    hosted.commands.push({ cmd, args });
    const run = commands[cmd];
    if (!run) return { error: `unknown command ${cmd}` };
    return { value: run(args ?? {}) ?? null };
  });
  await page.exposeFunction("__hostEmit", (to: string | null, name: string, payload: unknown) => {
    hosted.events.push({ to, name, payload });
    // The main page's side of the account exchange; a broadcast reaches the main page as well.
    const toMain = to === "main" || to === null;
    if (toMain && name === "account-request") void broadcastAccount();
    if (toMain && name === "account-refresh") void broadcastAccount(true);
    if (to === "main" && name === "signed-in") {
      token = (payload as { token: string }).token;
      void broadcastAccount();
    }
    if (to === null && name === "sign-out") {
      token = null;
      void hosted.deliver("account", null).catch(() => {});
    }
    // A broadcast reaches this page too.
    if (to === null) void hosted.deliver(name, payload).catch(() => {});
  });
  await page.exposeFunction("__hostFetch", async (url: string, init: { method?: string; headers?: Record<string, string>; body?: string }) => {
    // The bundle is built for the default root; the requests go to the service under test.
    const target = url.startsWith(DEFAULT_SERVICE_ROOT) ? service.root + url.slice(DEFAULT_SERVICE_ROOT.length) : url;
    try {
      const response = await fetch(target, { method: init.method, headers: init.headers, body: init.body });
      return { status: response.status, headers: [...response.headers.entries()], body: await response.text() };
    } catch (reason) {
      return { failure: String(reason) };
    }
  });
  await page.exposeFunction("__hostRecord", (kind: "open" | "title", text: string) => {
    (kind === "open" ? hosted.opened : hosted.titles).push(text);
  });

  await page.addInitScript(
    ({ version }) => {
      type Bindings = {
        __hostInvoke(cmd: string, args: unknown): Promise<{ value?: unknown; error?: string }>;
        __hostEmit(to: string | null, name: string, payload: unknown): Promise<void>;
        __hostFetch(url: string, init: unknown): Promise<{ status: number; headers: [string, string][]; body: string; failure?: string }>;
        __hostRecord(kind: string, text: string): Promise<void>;
        __deliver(name: string, payload: unknown): void;
      };
      const bindings = window as unknown as Bindings;
      const listeners = new Map<string, Set<(payload: unknown) => void>>();
      const focus = new Set<(focused: boolean) => void>();
      bindings.__deliver = (name, payload) => {
        for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
      };
      const abort = () => new DOMException("The operation was aborted.", "AbortError");
      (window as unknown as { __PARSOLET__: unknown }).__PARSOLET__ = {
        async invoke(cmd: string, args?: unknown) {
          const answer = await bindings.__hostInvoke(cmd, args);
          if (answer.error !== undefined) throw new Error(answer.error);
          return answer.value;
        },
        event: {
          async listen(name: string, handler: (payload: unknown) => void) {
            const set = listeners.get(name) ?? new Set();
            set.add(handler);
            listeners.set(name, set);
            return () => void set.delete(handler);
          },
          emit: (name: string, payload?: unknown) => bindings.__hostEmit(null, name, payload ?? null),
          emitTo: (label: string, name: string, payload?: unknown) => bindings.__hostEmit(label, name, payload ?? null),
        },
        window: {
          label: document.location.pathname.replace(/^\/|\.html$/g, ""),
          setTitle: (title: string) => bindings.__hostRecord("title", title),
          async onFocusChanged(handler: (focused: boolean) => void) {
            focus.add(handler);
            return () => void focus.delete(handler);
          },
        },
        app: {
          getVersion: async () => version,
          getName: async () => "Parsolet",
          getIdentifier: async () => "app.parsolet.windows",
        },
        clipboard: { readText: async () => null },
        http: {
          fetch(url: string, init: { method?: string; headers?: Record<string, string>; body?: string; signal?: AbortSignal } = {}) {
            const { signal, ...plain } = init;
            if (signal?.aborted) return Promise.reject(abort());
            return new Promise((resolve, reject) => {
              signal?.addEventListener("abort", () => reject(abort()), { once: true });
              bindings.__hostFetch(url, plain).then((answer) => {
                if (answer.failure !== undefined) reject(new Error(answer.failure));
                else resolve(answer);
              }, reject);
            });
          },
        },
        opener: { openUrl: (url: string) => bindings.__hostRecord("open", url) },
      };
    },
    { version: options.version ?? "1.0.1" },
  );

  await page.goto(`${inject("pagesUrl")}/${path}`);
  return hosted;
}

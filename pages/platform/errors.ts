// The error model of the service client: every failed call rejects with an `APIError` whose message
// is ready to show, or with the abort error when its caller cancelled it.

import { formatCredits } from "./format";
import type { ErrorBody } from "./records";

export type APIErrorInfo =
  | { kind: "notConfigured" }
  | { kind: "unauthorized"; message: string }
  | { kind: "insufficientCredits"; balance: number | null; estimatedCost: number | null }
  | { kind: "rateLimited"; retryAfter: number | null; message: string }
  | { kind: "upstreamFailed"; message: string }
  | { kind: "server"; status: number; code: string | null; message: string }
  | { kind: "network"; message: string }
  | { kind: "badResponse"; status: number };

export type APIErrorKind = APIErrorInfo["kind"];

export const NETWORK_TIMEOUT_MESSAGE = "连接Parsolet服务器超时，请稍后重试。";
export const NETWORK_FAILED_MESSAGE = "无法连接Parsolet服务器，请检查网络后重试。";
export const SIGN_IN_FIRST_MESSAGE = "请先登录。";

/** The user-facing text of an error. */
export function apiErrorMessage(info: APIErrorInfo): string {
  switch (info.kind) {
    case "notConfigured":
      return "没有配置Parsolet服务器地址。";
    case "unauthorized":
      return info.message || SIGN_IN_FIRST_MESSAGE;
    case "insufficientCredits":
      return info.balance === null ? "积分不足。" : `积分不足（余额 ${formatCredits(info.balance)}）。`;
    case "rateLimited":
      if (info.message) return info.message;
      return info.retryAfter === null ? "请求太频繁，请稍后再试。" : `请求太频繁，请 ${info.retryAfter} 秒后再试。`;
    case "upstreamFailed":
      return info.message || "分析服务暂时不可用，积分已退回，请稍后重试。";
    case "server":
      return info.message || `服务器出错了（HTTP ${info.status}），请稍后再试。`;
    case "network":
      return info.message;
    case "badResponse":
      return `服务器返回了无法识别的内容（HTTP ${info.status}），请稍后再试。`;
  }
}

const CODES: Partial<Record<APIErrorKind, string>> = {
  unauthorized: "unauthorized",
  insufficientCredits: "insufficient_credits",
  rateLimited: "rate_limited",
  upstreamFailed: "upstream_failed",
};

export class APIError extends Error {
  readonly info: APIErrorInfo;

  constructor(info: APIErrorInfo) {
    super(apiErrorMessage(info));
    this.name = "APIError";
    this.info = info;
  }

  /** The service's code for the kinds that have one; the service's own code for `server`. */
  get code(): string | null {
    if (this.info.kind === "server") return this.info.code;
    return CODES[this.info.kind] ?? null;
  }
}

/** True when the value is an `APIError` (of the given kind, when one is given). */
export function isAPIError<K extends APIErrorKind>(
  value: unknown,
  kind?: K,
): value is APIError & { info: Extract<APIErrorInfo, { kind: K }> } {
  return value instanceof APIError && (kind === undefined || value.info.kind === kind);
}

/** A `server` error with a code that says the text itself cannot be analysed; retrying cannot help. */
export function isUnanalysableText(value: unknown): boolean {
  return isAPIError(value, "server") && (value.info.code === "not_english" || value.info.code === "too_long");
}

/** The error a request rejects with when its caller cancels it. */
export function abortError(): DOMException {
  return new DOMException("cancelled", "AbortError");
}

/** Cancellation by the caller, which callers treat as no error at all. */
export function isAbortError(value: unknown): boolean {
  return typeof value === "object" && value !== null && (value as { name?: unknown }).name === "AbortError";
}

/** The error of a failed answer (any status outside 200–299). */
export function errorFromResponse(status: number, body: ErrorBody | null, retryAfterHeader: number | null): APIError {
  const code = body?.code ?? null;
  const message = body?.message ?? "";
  if (code === "unauthorized" || (code === null && status === 401)) {
    return new APIError({ kind: "unauthorized", message });
  }
  if (code === "insufficient_credits" || (code === null && status === 402)) {
    return new APIError({
      kind: "insufficientCredits",
      balance: body?.balance ?? null,
      estimatedCost: body?.estimatedCost ?? null,
    });
  }
  if (code === "rate_limited" || (code === null && status === 429)) {
    return new APIError({ kind: "rateLimited", retryAfter: body?.retryAfter ?? retryAfterHeader, message });
  }
  if (code === "upstream_failed") return new APIError({ kind: "upstreamFailed", message });
  if (code === null && status >= 500) {
    return new APIError({
      kind: "server",
      status,
      code: null,
      message: `Parsolet服务器暂时不可用（HTTP ${status}），请稍后再试。`,
    });
  }
  if (code === null) return new APIError({ kind: "badResponse", status });
  return new APIError({ kind: "server", status, code, message });
}

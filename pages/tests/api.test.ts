import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { APIClient, identityFromDeviceInfo, type ClientIdentity } from "../platform/api";
import { APIError, errorFromResponse, isAbortError, isAPIError } from "../platform/errors";
import { normaliseServiceRoot } from "../platform/service-root";
import { installFakeHost, removeHost, settle, type FakeHost } from "./fake-host";

const BASE = "http://127.0.0.1:3100/parsolet/api/v1";
const DEVICE_ID = "0123456789abcdef".repeat(4);
const IDENTITY = identityFromDeviceInfo({ os: "windows", arch: "x86_64", version: "1.0.1", deviceId: DEVICE_ID });

let host: FakeHost;
let client: APIClient;

beforeEach(() => {
  host = installFakeHost();
  client = new APIClient(BASE, IDENTITY);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  removeHost();
});

/** The rejection of a call, which must reject. */
async function failure(call: Promise<unknown>): Promise<unknown> {
  return call.then(
    () => {
      throw new Error("the call succeeded");
    },
    (reason: unknown) => reason,
  );
}

describe("service root", () => {
  test.each([
    ["https://api.example.com/parsolet", "https://api.example.com/parsolet"],
    ["  https://api.example.com/parsolet///  ", "https://api.example.com/parsolet"],
    ["https://API.example.com:8443/parsolet/", "https://api.example.com:8443/parsolet"],
    ["http://127.0.0.1:3100/parsolet", "http://127.0.0.1:3100/parsolet"],
    ["http://localhost:3100/parsolet", "http://localhost:3100/parsolet"],
    ["http://[::1]:3100/parsolet", "http://[::1]:3100/parsolet"],
    ["http://api.example.com/parsolet", null],
    ["http://10.0.0.1/parsolet", null],
    ["ftp://api.example.com/parsolet", null],
    ["", null],
    ["   ", null],
    ["not a url", null],
    ["https://api.example.com/parsolet?x=1", null],
    ["https://api.example.com/parsolet?", null],
    ["https://api.example.com/parsolet#top", null],
    ["https://user@api.example.com/parsolet", null],
    ["https://user:pw@api.example.com/parsolet", null],
  ])("%j gives %j", (text, root) => {
    expect(normaliseServiceRoot(text)).toBe(root);
  });
});

describe("client identity", () => {
  test.each<[unknown, Partial<ClientIdentity>]>([
    [{ os: "windows", arch: "x86_64", version: "1.0.1", deviceId: DEVICE_ID },
      { userAgent: "Parsolet/1.0.1 (Windows x86_64)", device: "PC · Windows x86_64", deviceId: DEVICE_ID, os: "windows" }],
    [{ os: "linux", arch: "aarch64", version: "1.0.1", deviceId: null },
      { userAgent: "Parsolet/1.0.1 (linux aarch64)", device: "PC · linux aarch64", deviceId: null, os: "linux" }],
    [null, { userAgent: "Parsolet/1.0.0 (Windows)", device: "PC · Windows", deviceId: null }],
  ])("device_info %j", (info, expected) => {
    expect(identityFromDeviceInfo(info)).toMatchObject(expected);
  });

  test("a failing device_info gives the fallback identity, asked once per page", async () => {
    vi.resetModules();
    host.answers.device_info = () => {
      throw new Error("command `device_info` is not available in this version");
    };
    const { createAPIClient } = await import("../platform/api");
    const first = await createAPIClient();
    await createAPIClient();
    void first.latestWindowsRelease().catch(() => {});
    await settle();
    expect(host.calls.filter((call) => call === "device_info")).toHaveLength(1);
    expect(host.requests[0].headers["User-Agent"]).toBe("Parsolet/1.0.0 (Windows)");
  });
});

describe("requests", () => {
  test("a request carries the headers, the bearer and the JSON body, and resolves with data", async () => {
    client.setToken("tok");
    host.server = () => ({ status: 200, body: { data: { sentences: ["A."] } } });
    await expect(client.prepare("A.")).resolves.toEqual({ sentences: ["A."], truncated: false, total: 1 });
    expect(host.requests[0]).toMatchObject({
      url: `${BASE}/text/prepare`,
      method: "POST",
      json: { text: "A." },
      headers: {
        Accept: "application/json",
        "User-Agent": "Parsolet/1.0.1 (Windows x86_64)",
        "Content-Type": "application/json",
        Authorization: "Bearer tok",
      },
    });
  });

  test.each<[string, (api: APIClient) => Promise<unknown>, string, string, unknown, boolean]>([
    ["sendCode", (api) => api.sendCode("a@b.c"), "POST", "auth/email/send", { email: "a@b.c", consent: { terms: true } }, false],
    ["logout", (api) => api.logout("old"), "POST", "auth/logout", {}, true],
    ["me", (api) => api.me(), "GET", "me", undefined, true],
    ["estimate", (api) => api.estimate(42), "GET", "estimate?chars=42", undefined, false],
    ["analyze", (api) => api.analyze("Go."), "POST", "analyze", { text: "Go." }, true],
    ["ledger", (api) => api.ledger(), "GET", "credits/ledger", undefined, true],
    ["ledger with an empty cursor", (api) => api.ledger(""), "GET", "credits/ledger", undefined, true],
    ["ledger with a cursor", (api) => api.ledger("a b"), "GET", "credits/ledger?cursor=a+b", undefined, true],
    ["rechargeOrders", (api) => api.rechargeOrders("9"), "GET", "recharge/orders?cursor=9", undefined, true],
    ["rechargeCatalog", (api) => api.rechargeCatalog(), "GET", "recharge/packages", undefined, true],
    ["createOrder", (api) => api.createOrder(3), "POST", "recharge/orders", { packageId: 3 }, true],
    ["order", (api) => api.order("P/1 ?"), "GET", "recharge/orders/P%2F1%20%3F", undefined, true],
    ["order with a dot-dot id", (api) => api.order(".."), "GET", "recharge/orders/%2E%2E", undefined, true],
    ["latestWindowsRelease", (api) => api.latestWindowsRelease(), "GET", "app/windows", undefined, false],
  ])("%s", async (_name, call, method, path, json, bearer) => {
    client.setToken("tok");
    void call(client).catch(() => {});
    await settle();
    expect(host.requests).toHaveLength(1);
    expect(host.requests[0]).toMatchObject({ method, path, json });
    const authorization = host.requests[0].headers.Authorization;
    expect(authorization).toBe(bearer ? (path === "auth/logout" ? "Bearer old" : "Bearer tok") : undefined);
  });

  test.each([
    ["a 64-digit device id", DEVICE_ID, { deviceId: DEVICE_ID, platform: "windows" }],
    ["63 digits", DEVICE_ID.slice(1), {}],
    ["upper-case digits", DEVICE_ID.toUpperCase(), {}],
  ])("verify with %s", async (_name, deviceId, extra) => {
    const api = new APIClient(BASE, { ...IDENTITY, deviceId });
    host.server = () => ({ status: 200, body: { data: { token: "t", user: { email: "a@b.c", credits: 0 } } } });
    await api.verify("a@b.c", "123456");
    expect(host.requests[0].json).toStrictEqual({
      email: "a@b.c",
      code: "123456",
      device: "PC · Windows x86_64",
      consent: { terms: true },
      ...extra,
    });
  });

  test("verify sends the operating system that device_info reports", async () => {
    const linux = identityFromDeviceInfo({ os: "linux", arch: "x86_64", version: "1.0.1", deviceId: DEVICE_ID });
    host.server = () => ({ status: 200, body: { data: { token: "t", user: { email: "a@b.c", credits: 0 } } } });
    await new APIClient(BASE, linux).verify("a@b.c", "1");
    expect(host.requests[0].json).toMatchObject({ platform: "linux", device: "PC · linux x86_64" });
  });

  test.each<[string, (api: APIClient) => Promise<unknown>]>([
    ["me", (api) => api.me()],
    ["prepare", (api) => api.prepare("x")],
    ["logout with an empty token", (api) => api.logout("")],
  ])("%s without a token fails at once without a request", async (_name, call) => {
    const error = await failure(call(client));
    expect(error).toBeInstanceOf(APIError);
    expect(error).toMatchObject({ message: "请先登录。", info: { kind: "unauthorized" }, code: "unauthorized" });
    expect(host.requests).toEqual([]);
  });

  test("with no root every call fails with notConfigured and no request", async () => {
    const error = await failure(new APIClient(null, IDENTITY).estimate(1));
    expect(error).toMatchObject({ name: "APIError", message: "没有配置Parsolet服务器地址。", code: null });
    expect(host.requests).toEqual([]);
  });

  test("a token change does not touch a request already sent", async () => {
    client.setToken("first");
    void client.me().catch(() => {});
    client.setToken("second");
    await settle();
    expect(host.requests[0].headers.Authorization).toBe("Bearer first");
  });
});

describe("failures", () => {
  test.each<[string, number, unknown, [string, string][], Record<string, unknown>]>([
    ["2xx without data", 200, { result: 1 }, [], { message: "服务器返回了无法识别的内容（HTTP 200），请稍后再试。", info: { kind: "badResponse", status: 200 } }],
    ["204 with no body", 204, "", [], { info: { kind: "badResponse", status: 204 } }],
    ["401 without error", 401, {}, [], { message: "请先登录。", code: "unauthorized", info: { kind: "unauthorized" } }],
    ["401 carrying rate_limited", 401, { error: { code: "rate_limited" } }, [], { info: { kind: "rateLimited" }, code: "rate_limited" }],
    ["503 without code", 503, "<html>", [], { message: "Parsolet服务器暂时不可用（HTTP 503），请稍后再试。", code: null, info: { kind: "server", status: 503 } }],
    ["500 with an unknown code", 500, { error: { code: "boom" } }, [], { message: "服务器出错了（HTTP 500），请稍后再试。", code: "boom", info: { kind: "server", code: "boom" } }],
    ["404 without code", 404, {}, [], { message: "服务器返回了无法识别的内容（HTTP 404），请稍后再试。", info: { kind: "badResponse", status: 404 } }],
    ["429 with Retry-After", 429, {}, [["retry-after", "30"]], { message: "请求太频繁，请 30 秒后再试。", info: { retryAfter: 30 } }],
    ["429 with retry_after in the body", 429, { error: { retry_after: 5 } }, [["Retry-After", "30"]], { message: "请求太频繁，请 5 秒后再试。" }],
    ["429 with a date in Retry-After", 429, {}, [["Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"]], { message: "请求太频繁，请稍后再试。" }],
    ["429 with a message", 429, { error: { code: "rate_limited", message: "慢一点" } }, [], { message: "慢一点" }],
    ["402 with credits", 402, { error: { credits: 120 } }, [], { message: "积分不足（余额 1.20）。", code: "insufficient_credits", info: { balance: 120, estimatedCost: null } }],
    ["402 without a balance", 402, { error: { code: "insufficient_credits", estimated_cost: 9 } }, [], { message: "积分不足。", info: { balance: null, estimatedCost: 9 } }],
    ["upstream failure", 502, { error: { code: "upstream_failed" } }, [], { message: "分析服务暂时不可用，积分已退回，请稍后重试。", code: "upstream_failed" }],
    ["upstream failure with a message", 502, { error: { code: "upstream_failed", message: "模型忙" } }, [], { message: "模型忙" }],
    ["not English", 422, { error: { code: "not_english", message: "不是英文。" } }, [], { message: "不是英文。", code: "not_english", info: { kind: "server", status: 422 } }],
    ["401 with the service's message", 401, { error: { code: "unauthorized", message: "登录已失效。" } }, [], { message: "登录已失效。" }],
  ])("%s", async (_name, status, body, headers, expected) => {
    client.setToken("tok");
    host.server = () => ({ status, body, headers });
    const error = await failure(client.me());
    expect(error).toBeInstanceOf(APIError);
    expect(error).toMatchObject({ name: "APIError", ...expected });
  });

  test("an answer that does not decode is badResponse with status 200 and one console line", async () => {
    client.setToken("tok");
    host.server = () => ({ status: 201, body: { data: { email: "a@b.c", credits: 12.5 } } });
    const error = await failure(client.me());
    expect(error).toMatchObject({ info: { kind: "badResponse", status: 200 } });
    expect(vi.mocked(console.error).mock.calls).toEqual([["Parsolet: cannot decode me:", "missing credits"]]);
  });

  test.each([
    ["a connection failure", new Error("Could not connect to server")],
    ["a scope refusal", new Error("url not allowed on the configured scope: https://elsewhere/x")],
  ])("%s is a network error with one console line", async (_name, cause) => {
    host.server = (request) => {
      request.fail(cause);
      return undefined;
    };
    const error = await failure(client.estimate(1));
    expect(error).toMatchObject({ message: "无法连接Parsolet服务器，请检查网络后重试。", info: { kind: "network" } });
    expect(vi.mocked(console.error).mock.calls).toEqual([["Parsolet: request estimate failed:", cause.message]]);
  });

  test.each([
    ["analyze", 90_000, (api: APIClient) => api.analyze("x")],
    ["me", 30_000, (api: APIClient) => api.me()],
  ])("%s gives up after %i ms with the timeout message", async (_name, limit, call) => {
    vi.useFakeTimers();
    client.setToken("tok");
    const pending = failure(call(client));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(host.requests[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.requests[0].aborted).toBe(true);
    await expect(pending).resolves.toMatchObject({ message: "连接Parsolet服务器超时，请稍后重试。", info: { kind: "network" } });
    expect(console.error).not.toHaveBeenCalled();
  });

  test("cancelling analyze before the answer rejects with the abort error, not network", async () => {
    client.setToken("tok");
    const cancel = new AbortController();
    const pending = failure(client.analyze("x", cancel.signal));
    await settle();
    cancel.abort();
    const error = await pending;
    expect(isAbortError(error)).toBe(true);
    expect(isAPIError(error)).toBe(false);
    expect(error).toMatchObject({ name: "AbortError", message: "cancelled" });
    expect(host.requests[0].aborted).toBe(true);
  });

  test("a signal cancelled before the call sends nothing", async () => {
    client.setToken("tok");
    const cancel = new AbortController();
    cancel.abort();
    await expect(failure(client.prepare("x", cancel.signal))).resolves.toMatchObject({ name: "AbortError" });
    expect(host.requests).toEqual([]);
  });

  test("the limit no longer applies once the answer has arrived", async () => {
    vi.useFakeTimers();
    host.server = () => ({ status: 200, body: { data: { latest_version: "1.1.0" } } });
    await expect(client.latestWindowsRelease()).resolves.toEqual({ latestVersion: "1.1.0" });
    expect(vi.getTimerCount()).toBe(0);
  });
});

test.each([
  ["unauthorized", 401, null, "unauthorized"],
  ["insufficientCredits", 402, null, "insufficientCredits"],
  ["rateLimited", 429, null, "rateLimited"],
  ["server", 500, "teapot", "server"],
  ["badResponse", 418, null, "badResponse"],
] as const)("isAPIError tells the %s kind", (_name, status, code, kind) => {
  const error = errorFromResponse(status, code === null ? null : { code, message: null, balance: null, estimatedCost: null, retryAfter: null }, null);
  expect(isAPIError(error, kind)).toBe(true);
  expect(isAPIError(error, kind === "server" ? "network" : "server")).toBe(false);
  expect(isAPIError(new Error("x"))).toBe(false);
});

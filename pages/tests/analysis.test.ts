import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { AnalysisSession, panelItem } from "../main/analysis";
import { APIClient, identityFromDeviceInfo, type PanelBilling } from "../platform";
import { ResultCache } from "../platform/store";
import { installFakeHost, removeHost, settle, useInstantDigest, type FakeHost, type FakeRequest } from "./fake-host";

const BASE = "http://127.0.0.1:3100/parsolet/api/v1";

let host: FakeHost;
let api: APIClient;
let cache: ResultCache;
let updates: [number, string][];
let billings: PanelBilling[];
let expired: number;

beforeEach(() => {
  host = installFakeHost();
  host.useMemoryCache();
  useInstantDigest();
  api = new APIClient(BASE, identityFromDeviceInfo(null));
  api.setToken("tok");
  cache = new ResultCache();
  updates = [];
  billings = [];
  expired = 0;
});
afterEach(removeHost);

function session(sentences: string[], balance: number | null = 1000): AnalysisSession {
  const created = new AnalysisSession(sentences, api, cache, balance);
  created.onUpdate = (index, job) => updates.push([index, job.status]);
  created.onBilling = (billing) => billings.push(billing);
  created.onAuthExpired = () => (expired += 1);
  return created;
}

const sentences = (count: number) => Array.from({ length: count }, (_, index) => `Sentence ${index}.`);
const textOf = (request: FakeRequest) => (request.json as { text: string }).text;
const analyzeRequests = () => host.requests.filter((request) => request.path === "analyze");
// In the order of the sentences: requests leave after a cache lookup, whose digests finish in any order.
const open = () =>
  analyzeRequests()
    .filter((request) => !request.settled)
    .sort((a, b) => textOf(a).localeCompare(textOf(b)));
const statuses = (s: AnalysisSession) => s.items.map((job) => job.status).join(" ");

function answer(request: FakeRequest, charged: number, balance: number | null, cached = false): void {
  request.ok({ result: { kind: "sentence", text: textOf(request) }, aligned: true, charged, balance, cached });
}

test("ten uncached sentences send three requests; no fourth starts until the panel asks", async () => {
  const s = session(sentences(10));
  await s.start();
  await settle();
  expect(analyzeRequests().map(textOf).sort()).toEqual(["Sentence 0.", "Sentence 1.", "Sentence 2."]);
  answer(open()[0], 12, 988);
  await settle();
  expect(analyzeRequests()).toHaveLength(3);
  expect(statuses(s)).toBe("done loading loading idle idle idle idle idle idle idle");
  s.request(7);
  await settle();
  expect(analyzeRequests().map(textOf).at(-1)).toBe("Sentence 7.");
  expect(s.running).toBe(3);
});

test("a request beyond three waits queued and starts when one finishes", async () => {
  const s = session(sentences(5));
  await s.start();
  s.request(4);
  s.request(3);
  await settle();
  expect(statuses(s)).toBe("loading loading loading queued queued");
  answer(open()[1], 5, 995);
  await settle();
  expect(analyzeRequests().map(textOf).at(-1)).toBe("Sentence 3.");
  expect(statuses(s)).toBe("loading done loading loading queued");
});

test("a selection whose sentences are all cached sends no request", async () => {
  for (const text of sentences(2)) {
    await cache.storeSentence({ result: { t: text }, aligned: true, problems: [], charged: 3, balance: 1, cached: false, local: false }, text);
  }
  const s = session(sentences(2), 777);
  await s.start();
  await settle();
  expect(host.requests).toEqual([]);
  expect(updates).toEqual([[0, "done"], [1, "done"]]);
  expect(billings).toEqual([{ charged: 0, balance: 777, cached: true, local: true }]);
});

test("billing sums what was charged and keeps the balance of the latest answer", async () => {
  const s = session(sentences(3));
  await s.start();
  await settle();
  const [first, second, third] = open();
  answer(second, 12, 976);
  await settle();
  answer(first, 12, 988);
  await settle();
  answer(third, 0, null, true);
  await settle();
  expect(billings).toEqual([
    { charged: 12, balance: 976, cached: false, local: false },
    { charged: 24, balance: 988, cached: false, local: false },
    { charged: 24, balance: 988, cached: false, local: false },
  ]);
  expect(host.cache.size).toBe(3);
});

test("a credits failure pauses: queued sentences go idle, running ones finish, requests wait for a retry", async () => {
  const s = session(sentences(5), 500);
  await s.start();
  s.request(3);
  s.request(4);
  await settle();
  open()[0].respond(402, { error: { code: "insufficient_credits", balance: 20, estimated_cost: 12 } });
  await settle();
  expect(statuses(s)).toBe("error loading loading idle idle");
  expect(s.items[0]).toMatchObject({ errorKind: "credits", balance: 20, estimatedCost: 12, retryable: true, error: "积分不足（余额 0.20）。" });
  expect(billings.at(-1)).toEqual({ charged: null, balance: 20, cached: false, local: false });
  answer(open()[0], 12, 8);
  answer(open()[0], 8, 0);
  await settle();
  expect(statuses(s)).toBe("error done done idle idle");
  s.request(3);
  await settle();
  expect(analyzeRequests()).toHaveLength(3);
  s.retry(0);
  await settle();
  expect(analyzeRequests().map(textOf).at(-1)).toBe("Sentence 0.");
  expect(statuses(s)).toBe("loading done done idle idle");
});

test("a credits failure without a balance shows the session's balance", async () => {
  const s = session(sentences(1), 300);
  await s.start();
  await settle();
  open()[0].respond(402, { error: {} });
  await settle();
  expect(s.items[0]).toMatchObject({ errorKind: "credits", balance: 300, estimatedCost: null });
  expect(billings).toEqual([]);
});

test("a 401 pauses and ends the account session; after sign-in exactly the auth sentences are queued", async () => {
  const s = session(sentences(4));
  await s.start();
  s.request(3);
  await settle();
  open()[0].respond(401, {});
  await settle();
  expect(expired).toBe(1);
  expect(statuses(s)).toBe("error loading loading idle");
  open()[0].respond(503, {});
  open()[0].respond(401, {});
  await settle();
  expect(s.items.map((job) => job.errorKind)).toEqual(["auth", "other", "auth", null]);
  s.resumeAfterSignIn();
  await settle();
  expect(statuses(s)).toBe("loading error loading idle");
  expect(open().map(textOf)).toEqual(["Sentence 0.", "Sentence 2."]);
});

test.each([
  ["not_english", 422, { error: { code: "not_english", message: "不是英文。" } }, "other", false],
  ["too_long", 422, { error: { code: "too_long" } }, "other", false],
  ["an unknown code", 422, { error: { code: "odd" } }, "other", true],
  ["a server failure", 500, {}, "other", true],
])("a %s failure gives kind %s with retry %s in the panel item", async (_name, status, body, kind, retry) => {
  const s = session(sentences(1));
  await s.start();
  await settle();
  open()[0].respond(status, body);
  await settle();
  expect(panelItem(s.items[0])).toMatchObject({ status: "error", error_kind: kind, retry });
});

test("a network failure keeps going and can be retried", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const s = session(sentences(2));
  await s.start();
  await settle();
  open()[0].fail(new Error("connection refused"));
  await settle();
  expect(s.items[0]).toMatchObject({ status: "error", errorKind: "network", error: "无法连接Parsolet服务器，请检查网络后重试。" });
  expect(s.paused).toBe(false);
  s.retry(0);
  s.retry(1);
  await settle();
  expect(open().map(textOf)).toEqual(["Sentence 0.", "Sentence 1."]);
});

test("cancelling while a request is out: its answer changes nothing and calls nothing", async () => {
  const s = session(sentences(2));
  await s.start();
  await settle();
  const before = updates.length;
  s.cancel();
  expect(analyzeRequests().every((request) => request.aborted)).toBe(true);
  s.request(0);
  s.retry(0);
  s.resumeAfterSignIn();
  await settle();
  expect([updates.length, billings.length, statuses(s)]).toEqual([before, 0, "loading loading"]);
});

test("a late answer after cancel is dropped", async () => {
  const slowCache = new ResultCache();
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const store = vi.spyOn(slowCache, "storeSentence").mockImplementation(() => gate);
  const s = new AnalysisSession(["A."], api, slowCache, 10);
  s.onUpdate = (index, job) => updates.push([index, job.status]);
  s.onBilling = (billing) => billings.push(billing);
  await s.start();
  await settle();
  answer(open()[0], 5, 5);
  await settle();
  expect(store).toHaveBeenCalledTimes(1);
  s.cancel();
  release();
  await settle();
  expect(updates).toEqual([[0, "queued"], [0, "loading"]]);
  expect(billings).toEqual([]);
});

test("the same sentence twice: the second is served from the cache once the first is stored", async () => {
  const s = session(["Same.", "Other.", "Other two.", "Same."]);
  await s.start();
  await settle();
  answer(open().find((request) => textOf(request) === "Same.")!, 12, 988);
  await settle();
  s.request(3);
  await settle();
  expect(analyzeRequests().map(textOf).sort()).toEqual(["Other two.", "Other.", "Same."].sort());
  expect(s.items[3].response).toMatchObject({ local: true, charged: 0 });
  expect(s.billing).toEqual({ charged: 12, balance: 988, cached: false, local: false });
});

test("a paragraph is more than one sentence", () => {
  expect([session(["A."]).isParagraph, session(["A.", "B."]).isParagraph]).toEqual([false, true]);
});

test("the panel view of a fresh sentence", () => {
  expect(panelItem(session(["A."]).items[0])).toEqual({
    text: "A.",
    status: "idle",
    result: null,
    aligned: false,
    problems: [],
    error: null,
    error_kind: null,
    balance: null,
    estimated_cost: null,
    retry: true,
  });
});

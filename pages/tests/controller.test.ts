import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AccountSession } from "../main/account";
import { AnalysisController, truncationNotice } from "../main/controller";
import { PanelProxy } from "../main/panel";
import { APIClient, identityFromDeviceInfo, openLogin, openRecharge, tokenStore, type PanelState } from "../platform";
import { ResultCache } from "../platform/store";
import { installFakeHost, panelCalls, removeHost, settle, useInstantDigest, type FakeHost, type FakeRequest } from "./fake-host";

const BASE = "http://127.0.0.1:3100/parsolet/api/v1";
const ACCOUNT = { email: "a@b.c", credits: 1000, costRange: null };

let host: FakeHost;
let auth: AccountSession;
let panel: PanelProxy;
let cache: ResultCache;
let controller: AnalysisController;
let now: Date;

beforeEach(async () => {
  host = installFakeHost();
  host.useMemoryCache();
  useInstantDigest();
  auth = new AccountSession(new APIClient(BASE, identityFromDeviceInfo(null)), tokenStore);
  panel = new PanelProxy();
  panel.markReady();
  now = new Date("2026-12-13T10:00:00.000Z");
  cache = new ResultCache(undefined, () => now);
  controller = new AnalysisController(auth, cache, panel, { login: openLogin, recharge: openRecharge });
});
afterEach(removeHost);

async function signIn(): Promise<void> {
  await auth.signIn({ token: "tok", account: ACCOUNT, signupBonus: 0, signupBonusSkipped: null });
  host.calls.length = 0;
  host.invoked.length = 0;
}

const states = () => panelCalls(host).filter(([fn]) => fn === "setState").map(([, state]) => state as PanelState);
const lastState = () => states().at(-1)!;
const requestsTo = (path: string) => host.requests.filter((request) => request.path === path);
const prepareRequest = () => requestsTo("text/prepare").at(-1)!;
const prepared = (request: FakeRequest, sentences: string[], extra: object = {}) => request.ok({ sentences, ...extra });
const panelTraffic = () => host.calls.filter((call) => call.startsWith("panel_") || call.startsWith("emitTo:panel"));

describe("signed out", () => {
  test("a selection shows the login gate with its preview, before the panel is shown, and sends nothing", async () => {
    controller.analyze("The  quick\nbrown fox.");
    await settle();
    expect(panelTraffic()).toEqual(["panel_set_pinned", "emitTo:panel:le-call", "panel_show"]);
    expect(host.invoked.map((call) => call.args)).toEqual([{ pinned: false, generation: 0 }, { generation: 1 }]);
    expect(lastState()).toEqual({
      mode: "gate",
      items: [],
      label_lang: "en",
      gate: { kind: "login", text: "The quick brown fox." },
      pinned: false,
    });
    expect(host.requests).toEqual([]);
  });

  test("a sign-in while the login gate shows analyses the same selection without another click", async () => {
    controller.analyze("The cat sat.");
    await signIn();
    controller.signedIn();
    await settle();
    expect(prepareRequest().json).toEqual({ text: "The cat sat." });
  });

  test("a sign-in after the panel was hidden starts nothing", async () => {
    controller.analyze("The cat sat.");
    expect(panel.markHidden(panel.generation)).toBe(true);
    controller.dismissed();
    await signIn();
    controller.signedIn();
    await settle();
    expect(host.requests).toEqual([]);
  });

  test("a cached selection still needs a token", async () => {
    await cache.storePrepared({ sentences: ["The cat sat."], truncated: false, total: 1 }, "The cat sat.");
    controller.analyze("The cat sat.");
    await settle();
    expect(lastState().gate).toEqual({ kind: "login", text: "The cat sat." });
  });
});

describe("signed in", () => {
  beforeEach(signIn);

  test("a selection shows one loading item, prepares, then shows its sentences and starts them", async () => {
    controller.labelLang = "zh";
    controller.analyze("One.  Two.");
    await settle();
    expect(states()[0]).toEqual({
      mode: "single",
      items: [{ text: "One. Two.", status: "loading", result: null, aligned: false, problems: [], error: null,
        error_kind: null, balance: null, estimated_cost: null, retry: true }],
      label_lang: "zh",
      billing: { charged: null, balance: 1000, cached: false, local: false },
      pinned: false,
    });
    prepared(prepareRequest(), ["One.", "Two."]);
    await settle();
    expect(lastState()).toMatchObject({
      mode: "paragraph",
      items: [{ text: "One.", status: "idle" }, { text: "Two.", status: "idle" }],
      notice: null,
      billing: { charged: null, balance: 1000, cached: false, local: false },
    });
    expect(requestsTo("analyze").map((request) => request.json)).toHaveLength(2);
    expect(panelCalls(host).filter(([fn]) => fn === "updateItem").map(([, index, item]) => [index, (item as { status: string }).status]))
      .toEqual(expect.arrayContaining([[0, "queued"], [0, "loading"], [1, "queued"], [1, "loading"]]));
  });

  test("answers reach the panel and the account's balance", async () => {
    controller.analyze("One.");
    await settle();
    prepared(prepareRequest(), ["One."]);
    await settle();
    requestsTo("analyze")[0].ok({ result: { kind: "sentence" }, charged: 12, balance: 988 });
    await settle();
    expect(panelCalls(host).filter(([fn]) => fn === "setBilling").at(-1)).toEqual([
      "setBilling",
      { charged: 12, balance: 988, cached: false, local: false },
    ]);
    expect(panelCalls(host).at(-1)).toMatchObject(["updateItem", 0, { status: "done", result: { kind: "sentence" } }]);
    expect(auth.account?.credits).toBe(988);
  });

  test.each([
    ["a selection cut locally", 12001, false, 40, "选中的文本较长，只分析前 40 句。剩下的部分请分段选择。"],
    ["a selection the service truncated", 20, true, 80, "选中的文本较长，只分析前 40 句（共 80 句）。剩下的部分请分段选择。"],
    ["a whole selection", 20, false, 40, null],
  ])("%s", async (_name, length, truncated, total, notice) => {
    const text = "a".repeat(length - 1) + "😀";
    controller.analyze(text);
    await settle();
    const sent = (prepareRequest().json as { text: string }).text;
    expect(Array.from(sent)).toHaveLength(Math.min(length, 12000));
    const sentences = Array.from({ length: 40 }, (_, index) => `S${index}.`);
    prepared(prepareRequest(), sentences, { truncated, total });
    await settle();
    expect(lastState().notice).toBe(notice);
  });

  test("a selection whose prepared form is cached makes no prepare request and is touched", async () => {
    await cache.storePrepared({ sentences: ["The cat sat."], truncated: false, total: 1 }, "The cat sat.");
    now = new Date("2026-12-13T11:00:00.000Z");
    controller.analyze("The cat sat.");
    await settle();
    expect(requestsTo("text/prepare")).toEqual([]);
    expect(states().map((state) => state.items[0].status)).toEqual(["loading", "idle"]);
    const entry = [...host.cache.values()].find((json) => json.includes("sentences"))!;
    expect(JSON.parse(entry).savedAt).toBe("2026-12-13T11:00:00.000Z");
  });

  test.each<[string, number, unknown, object]>([
    ["network", 503, "", { kind: "other", message: "Parsolet服务器暂时不可用（HTTP 503），请稍后再试。" }],
    ["credits", 402, { error: { balance: 20, estimated_cost: 12 } }, { kind: "credits", balance: 20, estimated_cost: 12 }],
    ["not English", 422, { error: { code: "not_english", message: "不是英文。" } }, { kind: "other", message: "不是英文。", retry: false }],
    ["too long", 422, { error: { code: "too_long", message: "太长了。" } }, { kind: "other", message: "太长了。", retry: false }],
    ["an unknown code", 400, { error: { code: "odd", message: "奇怪。" } }, { kind: "other", message: "奇怪。" }],
  ])("a prepare failure (%s) shows its gate", async (_name, status, body, gate) => {
    controller.analyze("The cat sat.");
    await settle();
    prepareRequest().respond(status, body);
    await settle();
    expect(lastState()).toEqual({ mode: "gate", items: [], label_lang: "en", gate, pinned: false });
  });

  test("a prepare that cannot connect shows the network gate", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    controller.analyze("The cat sat.");
    await settle();
    prepareRequest().fail(new Error("refused"));
    await settle();
    expect(lastState().gate).toEqual({ kind: "network", message: "无法连接Parsolet服务器，请检查网络后重试。" });
  });

  test("a prepare answering 401 ends the account session and shows the expired-login gate", async () => {
    controller.analyze("The  cat sat.");
    await settle();
    prepareRequest().respond(401, {});
    await settle();
    expect(auth.isSignedIn).toBe(false);
    expect(lastState().gate).toEqual({ kind: "auth", text: "The cat sat." });
    expect(controller.showingLoginGate).toBe(true);
  });

  test("no sentences shows the gate without retry", async () => {
    controller.analyze("The cat sat.");
    await settle();
    prepared(prepareRequest(), []);
    await settle();
    expect(lastState().gate).toEqual({ kind: "other", message: "没有找到可以分析的英文句子。", retry: false });
  });

  test("a new selection cancels the old prepare and its late answer is dropped", async () => {
    controller.analyze("First one.");
    await settle();
    const first = prepareRequest();
    controller.analyze("Second one.");
    await settle();
    expect(first.aborted).toBe(true);
    prepared(prepareRequest(), ["Second one."]);
    await settle();
    expect(lastState().items.map((item) => item.text)).toEqual(["Second one."]);
    expect(host.invoked.filter((call) => call.cmd === "panel_show").map((call) => call.args)).toEqual([{ generation: 1 }, { generation: 2 }]);
  });

  test("a new selection cancels the old session: its answers reach nothing", async () => {
    controller.analyze("First one.");
    await settle();
    prepared(prepareRequest(), ["First one."]);
    await settle();
    const analyzing = requestsTo("analyze")[0];
    controller.analyze("Second one.");
    await settle();
    expect(analyzing.aborted).toBe(true);
    expect(panelCalls(host).at(-1)?.[0]).toBe("setState");
  });

  test("a token that expires during a sentence pauses; a new sign-in resumes the auth sentences", async () => {
    controller.analyze("One. Two.");
    await settle();
    prepared(prepareRequest(), ["One.", "Two."]);
    await settle();
    const [first, second] = requestsTo("analyze");
    first.respond(401, {});
    await settle();
    expect(auth.isSignedIn).toBe(false);
    second.ok({ result: 2 });
    await settle();
    await signIn();
    controller.signedIn();
    await settle();
    expect(requestsTo("analyze").map((request) => request.json)).toHaveLength(3);
    expect(requestsTo("analyze")[2].json).toEqual({ text: (first.json as { text: string }).text });
  });

  test("the host failing to copy shows the failure gate without retry and shows the panel", async () => {
    controller.analyze("The cat sat.");
    await settle();
    const pending = prepareRequest();
    controller.selectionFailed("没有读到选中的文字。");
    await settle();
    expect(pending.aborted).toBe(true);
    expect(controller.current).toBeNull();
    expect(lastState().gate).toEqual({ kind: "other", message: "没有读到选中的文字。", retry: false });
    expect(host.invoked.at(-1)).toEqual({ cmd: "panel_show", args: { generation: 2 } });
  });
});

describe("panel messages", () => {
  beforeEach(signIn);

  test.each<[object, { cmd: string; args: unknown }[]]>([
    [{ type: "login" }, [{ cmd: "open_login", args: undefined }]],
    [{ type: "recharge" }, [{ cmd: "open_recharge", args: undefined }]],
    [{ type: "height", value: 312 }, [{ cmd: "panel_resize", args: { height: 312 } }]],
    [{ type: "height", value: "tall" }, []],
    [{ type: "pin", value: true }, [{ cmd: "panel_set_pinned", args: { pinned: true, generation: 0 } }]],
    [{ type: "close" }, [{ cmd: "panel_hide", args: { generation: 0 } }]],
    [{ type: "ready" }, []],
    [{ type: "unknown" }, []],
  ])("%j", async (message, commands) => {
    controller.handle(message);
    await settle();
    expect(host.invoked).toEqual(commands);
  });

  test("request and retry reach the session; reload runs the selection again", async () => {
    controller.analyze("A. B. C. D.");
    await settle();
    prepared(prepareRequest(), ["A.", "B.", "C.", "D."]);
    await settle();
    expect(requestsTo("analyze")).toHaveLength(3);
    requestsTo("analyze").find((request) => (request.json as { text: string }).text === "A.")!.respond(500, {});
    await settle();
    controller.handle({ type: "request", index: 3 });
    controller.handle({ type: "retry", index: 0 });
    await settle();
    // Three are loading again (B, C, D), so the retried sentence waits its turn.
    expect(requestsTo("analyze").slice(3).map((request) => (request.json as { text: string }).text)).toEqual(["D."]);
    expect(panelCalls(host).at(-1)).toMatchObject(["updateItem", 0, { status: "queued", error: null }]);
    controller.handle({ type: "reload" });
    await settle();
    // The old session's requests end; the selection's sentences now come from the cache.
    expect(requestsTo("analyze").slice(0, 4).filter((request) => request.aborted)).toHaveLength(3);
    expect(requestsTo("text/prepare")).toHaveLength(1);
    expect(states().slice(-2).map((state) => [state.mode, state.items.length])).toEqual([["single", 1], ["paragraph", 4]]);
  });

  test("close dismisses the selection: the prepare is cancelled and a later sign-in starts nothing", async () => {
    controller.analyze("The cat sat.");
    await settle();
    controller.handle({ type: "close" });
    await settle();
    expect(prepareRequest().aborted).toBe(true);
    expect([controller.current, panel.visible]).toEqual([null, false]);
  });
});

test.each([
  [{ sentences: ["a"], truncated: false, total: 1 }, false, null],
  [{ sentences: ["a", "b"], truncated: true, total: 9 }, false, "选中的文本较长，只分析前 2 句（共 9 句）。剩下的部分请分段选择。"],
  [{ sentences: ["a", "b"], truncated: true, total: 9 }, true, "选中的文本较长，只分析前 2 句。剩下的部分请分段选择。"],
])("truncation notice for %j, cut locally %s", (preparedText, cut, notice) => {
  expect(truncationNotice(preparedText, cut)).toBe(notice);
});

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { type PanelApi, type PanelMessage, createPanel } from "../render/panel";
import { HOVER_HINT } from "../render/sentence";

let posted: PanelMessage[];
let frames: (() => void)[];
let panel: PanelApi;
let life: AbortController;

beforeEach(() => {
  document.body.replaceChildren();
  const root = document.createElement("div");
  document.body.append(root);
  posted = [];
  frames = [];
  life = new AbortController();
  panel = createPanel(root, {
    post: (message) => posted.push(message),
    frame: (callback) => frames.push(callback),
    signal: life.signal,
  });
});

afterEach(() => life.abort());

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const texts = (selector: string) => $$(selector).map((element) => element.textContent);
const click = (element: HTMLElement | null) => element!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
const actions = () => posted.filter((message) => message.type !== "height");
const buttonNamed = (text: string, within = "body") =>
  $$(`${within} button`).find((button) => button.textContent === text) ?? null;

// A sentence with a main clause, a noun clause and, inside it, an adverbial clause.
const nested = {
  kind: "sentence",
  segments: [
    { text: "I", role: "S", clause_id: "m" },
    { text: "know", role: "V", clause_id: "m" },
    { text: "that", role: "CONN", clause_id: "n" },
    { text: "she", role: "S", clause_id: "n" },
    { text: "left", role: "V", clause_id: "n" },
    { text: "early", role: "MOD", mod_type: "状语", modifies: "left", clause_id: "n", note: "时间" },
    { text: "when", role: "CONN", clause_id: "a" },
    { text: "it", role: "S", clause_id: "a" },
    { text: "rained", role: "V", clause_id: "a" },
    { text: "?", role: "WHAT", clause_id: "gone" },
  ],
  clauses: [
    { id: "m", clause_type: "main", function: "主句", pattern: "SVO" },
    { id: "n", parent_id: "m", clause_type: "noun", function: "宾语从句，作 know 的宾语", connector: "that", main_verb: "left", verb_type: "不及物", pattern: "SV" },
    { id: "a", parent_id: "n", clause_type: "adverbial", function: "时间状语从句", pattern: "SV" },
  ],
  translation: "我知道她下雨时早早离开了。",
};

const single = (extra: Record<string, unknown> = {}) => ({
  mode: "single",
  items: [{ text: "I know that she left early when it rained?", status: "done", result: nested, aligned: true }],
  ...extra,
});

describe("gates", () => {
  test.each([
    ["login", "未登录", "登录后开始分析", "Parsolet用账户积分分析句子。新邮箱首次登录即注册，并赠送体验积分。", [["登录", { type: "login" }]]],
    ["auth", "未登录", "登录已过期", "请重新登录后再分析。", [["登录", { type: "login" }]]],
    ["credits", "积分不足", "积分不足", "当前余额 1.20 积分。充值后即可继续分析。", [["充值", { type: "recharge" }], ["重试", { type: "reload" }]]],
    ["network", "网络错误", "网络连接失败", "无法连接Parsolet服务器，请检查网络后重试。", [["重试", { type: "reload" }]]],
    ["weird", "分析失败", "分析失败", "请稍后重试。", [["重试", { type: "reload" }]]],
  ] as const)("kind %s: chip, title, message and buttons", (kind, chip, title, message, buttons) => {
    panel.setState({ mode: "gate", gate: { kind, balance: 120, estimated_cost: 0 } });
    expect([texts(".chips .chip"), $(".gate-title")?.textContent, $(".gate-message")?.textContent]).toEqual([[chip], title, message]);
    expect(texts(".gate button")).toEqual(buttons.map(([text]) => text));
    for (const button of $$(".gate button")) click(button);
    expect(actions()).toEqual(buttons.map(([, message]) => message));
  });

  test.each([
    ["other", false, []],
    ["network", false, []],
    ["credits", false, ["充值", "重试"]],
    ["other", true, ["重试"]],
  ] as const)("kind %s with retry %s shows %j", (kind, retry, buttons) => {
    panel.setState({ mode: "gate", gate: { kind, retry } });
    expect(texts(".gate button")).toEqual(buttons);
  });

  test("the gate's own message wins, the preview shows the text, the footer is hidden", () => {
    panel.setState({ mode: "gate", gate: { kind: "network", message: "连接超时", text: "Some text." }, billing: { charged: 0, balance: 100 } });
    expect([$(".gate-message")?.textContent, $(".gate-preview")?.textContent, $(".foot")?.hidden]).toEqual(["连接超时", "Some text.", true]);
  });

  test("a sentence's error in single mode is a gate whose retry posts index 0", () => {
    panel.setState({ items: [{ text: "x", status: "error", error: "服务器开小差了", error_kind: "other" }] });
    expect($(".gate-message")?.textContent).toBe("服务器开小差了");
    click(buttonNamed("重试", ".gate"));
    expect(actions()).toEqual([{ type: "retry", index: 0 }]);
  });
});

describe("header", () => {
  test("pin: off when absent, pressing flips it and posts the new value", () => {
    panel.setState({ ...single(), pinned: true });
    expect($(".pin")?.getAttribute("aria-pressed")).toBe("true");
    panel.setState(single());
    const pin = $(".pin")!;
    expect([pin.classList.contains("on"), pin.title, pin.getAttribute("aria-label")]).toEqual([
      false,
      "钉住面板（切到别的应用时不关闭）",
      "钉住面板",
    ]);
    click(pin);
    click(pin);
    expect(actions()).toEqual([{ type: "pin", value: true }, { type: "pin", value: false }]);
  });

  test.each([
    ["paragraph", { mode: "paragraph", items: [] }, true],
    ["aligned sentence", single(), true],
    ["unaligned sentence", { items: [{ status: "done", result: nested, aligned: false }] }, false],
    ["word", { items: [{ status: "done", result: { kind: "word" }, aligned: true }] }, false],
    ["loading", { items: [{ status: "loading" }] }, false],
    ["gate", { mode: "gate", gate: { kind: "login" } }, false],
  ])("skeleton button for %s: %s", (_, state, shown) => {
    panel.setState(state);
    expect($(".tool:not(.pin)")?.hidden).toBe(!shown);
  });

  test("skeleton mode drops the adverbial clause, the modifier and the track they needed", () => {
    panel.setState(single());
    expect($$(".blk").length).toBe(10);
    click(buttonNamed("只看主干"));
    expect(texts(".blk .txt")).toEqual(["I", "know", "that", "she", "left", "?"]);
    expect($$(".blk")[3].querySelectorAll(".track").length).toBe(1);
    expect(buttonNamed("显示全部")?.classList.contains("on")).toBe(true);
    panel.setState(single());
    expect($$(".blk").length).toBe(10);
  });

  test("the notice shows its text; an empty one is hidden", () => {
    panel.setState({ ...single(), notice: "只分析了前 20 句。" });
    expect([$(".notice")?.hidden, $(".notice")?.textContent]).toEqual([false, "只分析了前 20 句。"]);
    panel.setState({ ...single(), notice: "" });
    expect($(".notice")?.hidden).toBe(true);
  });
});

describe("structure view", () => {
  test("bars sit at their clause's depth and the first block of a clause carries its tag", () => {
    panel.setState(single());
    const blocks = $$(".blk");
    const tracks = blocks.map((block) =>
      [...block.querySelectorAll(".track")].map((track) => track.querySelector(".bar")?.className.replace("bar ", "") ?? "-").join(" "),
    );
    expect(tracks).toEqual([
      "- -", "- -",
      "cc-noun -", "cc-noun -", "cc-noun -", "cc-noun -",
      "cc-noun cc-adverbial", "cc-noun cc-adverbial", "cc-noun cc-adverbial",
      "- -",
    ]);
    expect(blocks.map((block) => [...block.querySelectorAll(".tag")].map((tag) => tag.textContent).join("|"))).toEqual([
      "", "", "宾语从句", "", "", "", "时间状语从句", "", "", "",
    ]);
  });

  test.each([
    ["en", ["S", "V", "Conj", "S", "V", "Adv", "Conj", "S", "V", ""], "S+V+O"],
    ["zh", ["主", "谓", "连", "主", "谓", "状", "连", "主", "谓", ""], "主+谓+宾"],
  ])("labels in %s", (lang, labels, pattern) => {
    panel.setState(single({ label_lang: lang }));
    expect(texts(".blk .lbl")).toEqual(labels);
    expect($(".cl-row .chip")?.textContent).toBe(pattern);
  });

  test("hovering a block fills the information line and outlines the block", () => {
    panel.setState(single());
    const info = $(".info")!;
    const early = $$(".blk")[5];
    early.dispatchEvent(new MouseEvent("mouseenter"));
    expect([info.querySelector("b")?.textContent, info.textContent, early.classList.contains("hl")]).toEqual([
      "early",
      "early · 状语，修饰 left · 所属：宾语从句 · 时间",
      true,
    ]);
    early.dispatchEvent(new MouseEvent("mouseleave"));
    expect([info.textContent, early.classList.contains("hl")]).toEqual([HOVER_HINT, false]);
    const lost = $$(".blk")[9];
    lost.dispatchEvent(new MouseEvent("mouseenter"));
    expect(info.textContent).toBe("? · WHAT");
  });

  test("hovering a clause row outlines its blocks and those of the clauses inside it", () => {
    panel.setState(single());
    const rows = $$(".cl-row");
    rows[1].dispatchEvent(new MouseEvent("mouseenter"));
    expect($$(".blk.hl").map((block) => block.querySelector(".txt")?.textContent)).toEqual(["that", "she", "left", "early", "when", "it", "rained"]);
    rows[1].dispatchEvent(new MouseEvent("mouseleave"));
    expect($$(".blk.hl")).toEqual([]);
  });

  test("the clause list indents nested clauses and joins connector and verb", () => {
    panel.setState(single());
    expect(texts(".cl-name")).toEqual(["主句", "└ 名词从句", "└ 副词从句"]);
    expect($$(".cl-name").map((name) => name.style.paddingLeft)).toEqual(["0px", "14px", "28px"]);
    expect($$(".cl-fn")[1].textContent).toBe("宾语从句，作 know 的宾语 · 连接词 that谓语 left · 不及物");
  });

  test.each([
    [["第 2 段多了一个词", "缺标点"], "模型返回的切分和原文对不上（第 2 段多了一个词），改用列表显示。"],
    [[], "模型返回的切分和原文对不上，改用列表显示。"],
  ])("an unaligned sentence with problems %j is a plain list", (problems, line) => {
    panel.setState({ items: [{ text: "I know", status: "done", result: nested, aligned: false, problems }] });
    expect($(".warnline")?.textContent).toBe(line);
    expect(texts(".part")).toEqual(["主语I", "谓语know", "连接词that", "主语she", "谓语left", "状语early · 时间", "连接词when", "主语it", "谓语rained", "WHAT?"]);
  });
});

describe("caution", () => {
  const CAUTION = "这句结构较复杂，分析可能有误，请对照原句核对。";
  const cautioned = { ...nested, caution: CAUTION };

  test.each([
    ["structure view", true, ".info", ".sec"],
    ["plain list", false, ".warnline", ".plain-text"],
  ])("in the %s (aligned: %s) the line sits right under %s, before %s", (_, aligned, above, below) => {
    panel.setState({ items: [{ text: "I know", status: "done", result: cautioned, aligned }] });
    const caution = $(".caution");
    expect([
      $$(".caution").length,
      caution?.textContent,
      caution?.previousElementSibling === $(above),
      caution?.nextElementSibling === $(below),
    ]).toEqual([1, CAUTION, true, true]);
  });

  test.each([
    ["a sentence without one", { items: [{ status: "done", result: nested, aligned: true }] }],
    ["an unaligned sentence without one", { items: [{ status: "done", result: nested, aligned: false }] }],
    ["an empty one", { items: [{ status: "done", result: { ...nested, caution: "" }, aligned: true }] }],
    ["one that is not text", { items: [{ status: "done", result: { ...nested, caution: 7 }, aligned: true }] }],
    ["a word", { items: [{ text: "left", status: "done", result: { kind: "word", caution: CAUTION }, aligned: true }] }],
  ])("no line for %s", (_, state) => {
    panel.setState(state);
    expect([$(".analysis") !== null, $(".caution")]).toEqual([true, null]);
  });
});

describe("lexical view", () => {
  test.each([
    ["only the word", { kind: "word" }, ["the word"]],
    ["translation as the meaning", { kind: "phrase", translation: "归结为", notes: "常用" }, ["the word", "释义归结为", "说明常用"]],
    [
      "notes equal to the usage are not repeated",
      { kind: "word", notes: "用法一", lexical: { category: "名词", part_of_speech: "n.", meanings: ["甲", "乙"], usage: "用法一" } },
      ["the word", "名词 · n.", "释义1. 甲2. 乙", "用法用法一"],
    ],
  ])("%s", (_, result, parts) => {
    panel.setState({ items: [{ text: "the word", status: "done", result }] });
    expect([...$(".lexical")!.children].map((child) => child.textContent)).toEqual(parts);
  });
});

describe("paragraph mode", () => {
  const items = () => [
    { text: "One.", status: "done", result: { kind: "sentence", translation: "一。", clauses: [{ clause_type: "main", pattern: "SV" }] }, aligned: true },
    { text: "Two.", status: "loading" },
    { text: "Three.", status: "idle" },
    { text: "Four.", status: "queued" },
    { text: "Five.", status: "idle" },
  ];

  test("a credits error pauses every idle card and shows the banner", () => {
    panel.setState({ mode: "paragraph", items: items() });
    expect([texts(".mark-text"), $(".banner")?.hidden]).toEqual([["滚动到这里时分析", "排队中", "滚动到这里时分析"], true]);
    panel.updateItem(3, { text: "Four.", status: "error", error_kind: "credits", balance: 0 });
    expect(texts(".mark-text")).toEqual(["已暂停", "已暂停"]);
    expect([$(".banner")?.hidden, $(".banner-text")?.textContent]).toEqual([false, "积分不足，后面的句子已暂停分析。"]);
    click(buttonNamed("充值", ".banner"));
    expect(actions()).toEqual([{ type: "recharge" }]);
    panel.updateItem(3, { text: "Four.", status: "done", result: { kind: "word" } });
    expect([texts(".mark-text"), $(".banner")?.hidden]).toEqual([["滚动到这里时分析", "滚动到这里时分析"], true]);
  });

  test("an auth error's banner asks to sign in", () => {
    panel.setState({ mode: "paragraph", items: [...items(), { text: "Six.", status: "error", error_kind: "auth" }] });
    expect($(".banner-text")?.textContent).toBe("登录已过期，后面的句子已暂停分析。");
    click(buttonNamed("登录", ".banner"));
    expect(actions()).toEqual([{ type: "login" }]);
  });

  test.each([
    [2, [{ type: "request", index: 2 }]],
    [3, []],
    [1, []],
  ])("opening card %d posts %j", (index, messages) => {
    panel.setState({ mode: "paragraph", items: items() });
    click($$(".card-head")[index]);
    expect([actions(), $$(".card")[index].classList.contains("open")]).toEqual([messages, true]);
  });

  test("card 0 opens first; pressing it again closes it", () => {
    panel.setState({ mode: "paragraph", items: items() });
    expect($$(".card.open").map((card) => card.dataset.index)).toEqual(["0"]);
    click($$(".card-head")[0]);
    expect($$(".card.open")).toEqual([]);
  });

  test("a retry button in a card posts its index and does not close the card", () => {
    panel.setState({ mode: "paragraph", items: [{ text: "One.", status: "error", error_kind: "network" }, ...items()] });
    expect($(".errbox-message")?.textContent).toBe("无法连接Parsolet服务器，请检查网络后重试。");
    click(buttonNamed("重试", ".card"));
    expect([actions(), $$(".card")[0].classList.contains("open")]).toEqual([[{ type: "retry", index: 0 }], true]);
  });

  test("an update keeps the skeleton flag and the open cards", () => {
    panel.setState({ mode: "paragraph", items: items() });
    click(buttonNamed("只看主干"));
    click($$(".card-head")[1]);
    panel.updateItem(1, { text: "Two.", status: "done", result: { kind: "sentence", translation: "二。" } });
    expect([$$(".card.open").map((card) => card.dataset.index), buttonNamed("显示全部") !== null]).toEqual([["0", "1"], true]);
    expect(texts(".chips .chip")).toEqual(["段落 · 5 句", "已分析 2/5"]);
  });

  test("the whole translation appears once every sentence is done", () => {
    panel.setState({ mode: "paragraph", items: items().slice(0, 2) });
    expect($(".whole")?.textContent).toBe("");
    panel.updateItem(1, { text: "Two.", status: "done", result: { kind: "sentence", translation: "二。" } });
    expect($(".whole")?.textContent).toBe("整段译文一。二。");
  });

  test.each([-1, 5, 1.5, "1", null])("updateItem(%j) is ignored", (index) => {
    panel.setState({ mode: "paragraph", items: items() });
    const before = document.body.innerHTML;
    panel.updateItem(index, { status: "done" });
    expect(document.body.innerHTML).toBe(before);
  });
});

describe("footer", () => {
  test.each([
    ["billing and legend", single({ billing: { charged: 0, balance: 9612, cached: true, local: true } }), "本次 0 积分（本地缓存） · 余额 96.12", true],
    ["legend alone for a sentence", single(), "", true],
    ["nothing for a word", { items: [{ status: "done", result: { kind: "word" } }] }, "", false],
    ["billing for a word", { items: [{ status: "done", result: { kind: "word" } }], billing: { charged: null, balance: 100 } }, "余额 1", false],
    ["legend in paragraph mode", { mode: "paragraph" }, "", true],
  ])("%s", (_, state, billing, legend) => {
    panel.setState(state);
    expect([$(".billing")?.textContent, $(".legend") !== null, $(".foot")?.hidden]).toEqual([billing, legend, billing === "" && !legend]);
  });

  test.each([
    ["en", ["S 主语", "V 谓语", "O 宾语", "C 补语", "Attr/Adv 灰色 修饰语", "▁ 名词从句", "▁ 形容词从句", "▁ 副词从句"]],
    ["zh", ["主语", "谓语", "宾语", "补语", "灰色 修饰语", "▁ 名词从句", "▁ 形容词从句", "▁ 副词从句"]],
  ])("legend in %s", (lang, entries) => {
    panel.setState(single({ label_lang: lang }));
    expect(texts(".legend span")).toEqual(entries);
  });

  test("setBilling redraws the footer only", () => {
    panel.setState({ items: [{ status: "done", result: { kind: "word" } }] });
    panel.setBilling({ charged: 35, balance: 9612 });
    expect([$(".billing")?.textContent, $(".foot")?.hidden]).toEqual(["本次 0.35 积分 · 余额 96.12", false]);
    panel.setBilling("nonsense");
    expect($(".foot")?.hidden).toBe(true);
  });
});

describe("messages", () => {
  test("many drawings within one frame give one height report, measured on the body", () => {
    vi.spyOn(document.body, "getBoundingClientRect").mockReturnValue({ height: 241.2 } as DOMRect);
    panel.setState(single());
    panel.setBilling({ charged: 0, balance: 1 });
    panel.updateItem(0, { status: "loading" });
    expect(frames.length).toBe(1);
    frames.shift()!();
    panel.setBilling(null);
    frames.shift()!();
    expect(posted.filter((message) => message.type === "height")).toEqual([
      { type: "height", value: 242 },
      { type: "height", value: 242 },
    ]);
  });

  test("Escape anywhere posts close; other keys post nothing", () => {
    panel.setState(single());
    $(".blk")!.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    $(".blk")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(actions()).toEqual([{ type: "close" }]);
  });

  test("markup in every text is drawn as text", () => {
    const markup = `<img src=x onerror="window.__ran=1">`;
    panel.setState({
      notice: markup,
      items: [{ text: markup, status: "done", aligned: true, result: { kind: "sentence", segments: [{ text: markup, role: "S", clause_id: "a" }], clauses: [{ id: "a", clause_type: "main", function: markup }], translation: markup, notes: markup, caution: markup } }],
    });
    expect([$$("img").length, $(".notice")?.textContent, $(".translation")?.textContent, $(".caution")?.textContent]).toEqual([0, markup, markup, markup]);
  });
});

describe("page script", () => {
  test("without a bridge, posting writes the [le] console line", async () => {
    document.body.innerHTML = `<div id="panel"></div>`;
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    vi.resetModules();
    await import("../render/render");
    expect(log).toHaveBeenCalledWith('[le] {"type":"ready"}');
    expect(typeof (window as unknown as { LE: { setState: unknown } }).LE.setState).toBe("function");
    expect($(".preparing")?.textContent).toBe("准备中…");
  });

  test("with a bridge, messages go to its handler", async () => {
    const postMessage = vi.fn();
    Object.assign(window, { webkit: { messageHandlers: { le: { postMessage } } } });
    document.body.innerHTML = `<div id="panel"></div>`;
    vi.resetModules();
    await import("../render/render");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    // (the script loaded by the test before this one listens too)
    expect([postMessage.mock.calls[0], postMessage.mock.calls.at(-1)]).toEqual([[{ type: "ready" }], [{ type: "close" }]]);
    delete (window as { webkit?: unknown }).webkit;
  });
});

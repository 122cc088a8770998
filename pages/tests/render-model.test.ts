import { describe, expect, test } from "vitest";
import {
  type AnalysisResult,
  type Clause,
  billingText,
  clauseChain,
  clauseTag,
  creditsMessage,
  formatAmount,
  headerChips,
  indexClauses,
  normalizeState,
  patternText,
  roleLabel,
  roleName,
  shownSegments,
  statusMark,
  wholeTranslation,
} from "../render/model";

describe("amounts", () => {
  test.each([
    [9612, "96.12"],
    [9600, "96"],
    [120, "1.20"],
    [5, "0.05"],
    [0, "0"],
    [100000, "1,000"],
    [123456789, "1,234,567.89"],
    [-350, "-3.50"],
    [1999.6, "20"],
    [-0.2, "0"],
  ])("%d hundredths read %s", (hundredths, text) => {
    expect(formatAmount(hundredths)).toBe(text);
  });

  test.each([
    [120, 0, "当前余额 1.20 积分。充值后即可继续分析。"],
    [120, null, "当前余额 1.20 积分。充值后即可继续分析。"],
    [9612, 35, "当前余额 96.12 积分，分析一句约需 0.35 积分。充值后即可继续分析。"],
    [null, 100, "账户积分不够了，分析一句约需 1 积分。充值后即可继续分析。"],
    [null, null, "账户积分不够了。充值后即可继续分析。"],
    ["120", Number.NaN, "账户积分不够了。充值后即可继续分析。"],
  ])("credits message for balance %s and cost %s", (balance, cost, text) => {
    expect(creditsMessage(balance, cost)).toBe(text);
  });

  test.each([
    [{ charged: 0, balance: 9612, cached: true, local: true }, "本次 0 积分（本地缓存） · 余额 96.12"],
    [{ charged: 0, balance: 9612, cached: true, local: false }, "本次 0 积分（重复句子免费） · 余额 96.12"],
    [{ charged: 0, balance: 9612, cached: false, local: false }, "本次 0 积分 · 余额 96.12"],
    [{ charged: 35, balance: 9612, cached: true, local: true }, "本次 0.35 积分 · 余额 96.12"],
    [{ charged: null, balance: 9612, cached: false, local: false }, "余额 96.12"],
    [{ charged: 35, balance: null }, ""],
    [null, ""],
  ])("billing %j reads %j", (billing, text) => {
    expect(billingText(billing)).toBe(text);
  });
});

describe("clauses", () => {
  const clauses: Clause[] = [
    { id: "a", parent_id: "", clause_type: "main" },
    { id: "b", parent_id: "a", clause_type: "noun" },
    { id: "c", parent_id: "b", clause_type: "adjective" },
    { id: "x", parent_id: "y" },
    { id: "y", parent_id: "x" },
    { id: "o", parent_id: "gone" },
    { id: 7, parent_id: "a" },
    { id: "self", parent_id: "self" },
  ];
  const index = indexClauses(clauses);

  test.each([
    ["c", ["a", "b", "c"]],
    ["a", ["a"]],
    ["x", ["y", "x"]],
    ["self", ["self"]],
    ["o", ["o"]],
    ["missing", []],
    ["", []],
    [null, []],
    [7, ["a", 7]],
  ])("chain of %j is %j", (id, ids) => {
    expect(clauseChain(index, id).map((clause) => clause.id)).toEqual(ids);
  });

  test.each([
    [{ clause_type: "main", function: "whatever" }, "主句"],
    [{ clause_type: "noun", function: "宾语从句，作 think 的宾语" }, "宾语从句"],
    [{ clause_type: "noun", function: " 主语从句 (subject)" }, "主语从句"],
    [{ clause_type: "adverbial", function: "时间状语从句：说明时间" }, "时间状语从句"],
    [{ clause_type: "adjective", function: "定语从句;修饰" }, "定语从句"],
    [{ clause_type: "adjective", function: "，修饰 book" }, "形容词从句"],
    [{ clause_type: "weird", function: "" }, "从句"],
    [{ clause_type: "adverbial" }, "副词从句"],
  ])("tag of %j is %s", (clause, tag) => {
    expect(clauseTag(clause)).toBe(tag);
  });

  test.each([
    ["SVOC", "en", "S+V+O+C"],
    ["SVOC", "zh", "主+谓+宾+补"],
    ["SVOO", "zh", "主+谓+宾+宾"],
    ["S-V-O (passive)", "en", "S+V+O"],
    ["", "zh", ""],
    [undefined, "en", ""],
    ["svo", "en", ""],
  ] as const)("pattern %j in %s reads %j", (pattern, lang, text) => {
    expect(patternText(pattern, lang)).toBe(text);
  });
});

describe("labels", () => {
  test.each([
    [{ role: "S" }, "S", "主", "主语"],
    [{ role: "IO" }, "IO", "间宾", "间接宾语"],
    [{ role: "C" }, "C", "表", "表语（主语补语）"],
    [{ role: "OC" }, "OC", "宾补", "宾语补足语"],
    [{ role: "CONN" }, "Conj", "连", "连接词"],
    [{ role: "MOD", mod_type: "定语" }, "Attr", "定", "定语"],
    [{ role: "MOD", mod_type: "状语" }, "Adv", "状", "状语"],
    [{ role: "MOD", mod_type: "同位语" }, "Appos", "同位", "同位语"],
    [{ role: "MOD", mod_type: "插入语" }, "Paren", "插入", "插入语"],
    [{ role: "MOD", mod_type: "补充" }, "Mod", "修饰", "补充"],
    [{ role: "MOD" }, "Mod", "修饰", "修饰语"],
    [{ role: "OTHER" }, "", "", "其他"],
    [{ role: "XYZ" }, "", "", "XYZ"],
    [{ role: "toString" }, "", "", "toString"],
  ])("%j is labelled %j / %j and named %j", (segment, en, zh, name) => {
    expect([roleLabel(segment, "en"), roleLabel(segment, "zh"), roleName(segment)]).toEqual([en, zh, name]);
  });
});

describe("skeleton filter", () => {
  const result: AnalysisResult = {
    kind: "sentence",
    clauses: [
      { id: "m", clause_type: "main" },
      { id: "n", parent_id: "m", clause_type: "noun" },
      { id: "adv", parent_id: "m", clause_type: "adverbial" },
      { id: "in-adv", parent_id: "adv", clause_type: "noun" },
      { id: "adj", parent_id: "n", clause_type: "adjective" },
    ],
    segments: [
      { text: "S", role: "S", clause_id: "m" },
      { text: "mod", role: "MOD", clause_id: "m" },
      { text: "noun", role: "O", clause_id: "n" },
      { text: "adverbial", role: "V", clause_id: "adv" },
      { text: "nested in adverbial", role: "S", clause_id: "in-adv" },
      { text: "adjective", role: "S", clause_id: "adj" },
      { text: "lost", role: "S", clause_id: "nowhere" },
    ],
  };

  test.each([
    [false, ["S", "mod", "noun", "adverbial", "nested in adverbial", "adjective", "lost"]],
    [true, ["S", "noun", "lost"]],
  ])("skeleton %s shows %j", (skeleton, texts) => {
    expect(shownSegments(result, skeleton).map(({ segment }) => segment.text)).toEqual(texts);
  });
});

describe("header chips", () => {
  const sentence: AnalysisResult = {
    kind: "sentence",
    clauses: [
      { id: "a", clause_type: "main", pattern: "SVO" },
      { id: "b", clause_type: "main", pattern: "SVC" },
      { id: "c", parent_id: "a", clause_type: "noun" },
      { id: "d", parent_id: "a", clause_type: "weird" },
    ],
    special_constructions: [{ type: "there_be" }, { type: "inversion" }],
  };
  const done = (result: unknown) => ({ status: "done", result });

  test.each([
    [{ mode: "gate", gate: { kind: "weird" } }, ["分析失败:danger"]],
    [{ mode: "gate", gate: { kind: "credits" } }, ["积分不足:warn"]],
    [{ mode: "gate", gate: { kind: "auth" } }, ["未登录:neutral"]],
    [{ mode: "gate" }, []],
    [
      { mode: "paragraph", items: [done({}), { status: "idle" }, done({})] },
      ["段落 · 3 句:neutral", "已分析 2/3:neutral"],
    ],
    [{ mode: "single" }, []],
    [{ items: [{ status: "error", error_kind: "network" }] }, ["网络错误:danger"]],
    [{ items: [{ status: "error" }] }, ["分析失败:danger"]],
    [{ items: [{ status: "loading" }] }, ["分析中:neutral"]],
    [{ items: [{ status: "done", result: null }] }, ["分析中:neutral"]],
    [{ items: [done({ kind: "word" })] }, ["单词:neutral"]],
    [{ items: [done({ kind: "phrase" })] }, ["短语:neutral"]],
    [
      { items: [done(sentence)] },
      ["句子:neutral", "主句 S+V+O:main", "主句 S+V+C:main", "2 个从句:neutral", "there be:warn", "inversion:warn"],
    ],
    [{ label_lang: "zh", items: [done({ kind: "sentence", clauses: [{ clause_type: "main", pattern: "SV" }] })] }, ["句子:neutral", "主句 主+谓:main"]],
  ])("%j", (state, chips) => {
    expect(headerChips(normalizeState(state)).map((chip) => `${chip.text}:${chip.tone}`)).toEqual(chips);
  });

  test.each([
    [{ status: "done", result: { kind: "sentence", clauses: [{ clause_type: "noun", pattern: "SV" }, { clause_type: "main", pattern: "SVO" }] } }, false, "chip:S+V+O"],
    [{ status: "done", result: { kind: "word" } }, false, "chip:单词"],
    [{ status: "done", result: { kind: "sentence", clauses: [] } }, false, "chip:短语"],
    [{ status: "loading" }, false, "spinner"],
    [{ status: "queued" }, true, "text:排队中"],
    [{ status: "error", error_kind: "other" }, false, "chip:失败"],
    [{ status: "error", error_kind: "credits" }, false, "chip:积分不足"],
    [{ status: "error", error_kind: "auth" }, false, "chip:未登录"],
    [{ status: "idle" }, false, "text:滚动到这里时分析"],
    [{ status: "idle" }, true, "text:已暂停"],
  ])("card %j (paused %s) is marked %s", (item, paused, mark) => {
    const desc = statusMark(item, paused, "en");
    const text = desc.kind === "chip" ? `chip:${desc.chip.text}` : desc.kind === "text" ? `text:${desc.text}` : "spinner";
    expect(text).toBe(mark);
  });
});

describe("state defaults", () => {
  test.each([
    [undefined, { mode: "single", items: [], label_lang: "en", notice: null, billing: null, gate: null, pinned: false }],
    [{ mode: "odd", label_lang: "fr", pinned: "true", items: "no" }, { mode: "single", items: [], label_lang: "en", notice: null, billing: null, gate: null, pinned: false }],
    [{ mode: "gate", label_lang: "zh", pinned: true, notice: "n", gate: { kind: "login" } }, { mode: "gate", items: [], label_lang: "zh", notice: "n", billing: null, gate: { kind: "login" }, pinned: true }],
  ])("%j", (input, full) => {
    expect(normalizeState(input)).toEqual(full);
  });

  test("the whole translation waits for every sentence and is left out when there is none", () => {
    const done = (translation: string) => ({ status: "done", result: { kind: "sentence", translation } });
    expect(wholeTranslation([done("甲。"), done("乙。")])).toBe("甲。乙。");
    expect(wholeTranslation([done("甲。"), { status: "loading" }])).toBeNull();
    expect(wholeTranslation([])).toBeNull();
    expect(wholeTranslation([done(""), done("")])).toBeNull();
    expect(wholeTranslation([done(""), done("乙。")])).toBe("乙。");
  });
});

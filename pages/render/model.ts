// The panel's records and the decisions that need no document: texts, amounts, chips, status marks,
// clause chains, tags and pattern texts. Everything here is a pure function of its arguments.

export type Mode = "single" | "paragraph" | "gate";
export type LabelLang = "en" | "zh";
export type ProblemKind = "login" | "auth" | "credits" | "network" | "other";
export type Status = "idle" | "queued" | "loading" | "done" | "error";

export interface Segment {
  text?: string;
  role?: string;
  clause_id?: string | number | null;
  mod_type?: string;
  modifies?: string;
  note?: string;
}

export interface Clause {
  id?: string | number;
  parent_id?: string | number | null;
  clause_type?: string;
  function?: string;
  connector?: string;
  main_verb?: string;
  verb_type?: string;
  pattern?: string;
}

export interface Construction {
  type?: string;
  text?: string;
  explanation?: string;
}

export interface Lexical {
  category?: string;
  part_of_speech?: string;
  meanings?: string[];
  usage?: string;
}

export interface AnalysisResult {
  kind?: string;
  segments?: Segment[];
  clauses?: Clause[];
  special_constructions?: Construction[];
  translation?: string;
  notes?: string;
  lexical?: Lexical | null;
  /** Present when the reading is likely wrong: one short line shown beside the structure. */
  caution?: string;
}

export interface PanelItem {
  text?: string;
  status?: Status | string;
  result?: AnalysisResult | null;
  aligned?: boolean;
  problems?: string[];
  error?: string | null;
  error_kind?: string | null;
  balance?: number | null;
  estimated_cost?: number | null;
  retry?: boolean;
}

export interface PanelBilling {
  charged?: number | null;
  balance?: number | null;
  cached?: boolean;
  local?: boolean;
}

export interface PanelGate {
  kind?: string;
  message?: string | null;
  balance?: number | null;
  estimated_cost?: number | null;
  text?: string | null;
  retry?: boolean;
}

export interface PanelState {
  mode?: string;
  items?: PanelItem[];
  label_lang?: string;
  notice?: string | null;
  billing?: PanelBilling | null;
  gate?: PanelGate | null;
  pinned?: boolean;
}

/** A state with every member present and of its type. */
export interface FullState {
  mode: Mode;
  items: PanelItem[];
  label_lang: LabelLang;
  notice: string | null;
  billing: PanelBilling | null;
  gate: PanelGate | null;
  pinned: boolean;
}

export type Tone = "neutral" | "warn" | "danger" | "main";

export interface Chip {
  text: string;
  tone: Tone;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A text member as text: anything that is not a string counts as absent. */
export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isObject) as T[]) : [];
}

export function textsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

export function amountOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function normalizeItem(value: unknown): PanelItem {
  return isObject(value) ? (value as PanelItem) : {};
}

export function normalizeState(value: unknown): FullState {
  const state: PanelState = isObject(value) ? value : {};
  const mode = state.mode === "paragraph" || state.mode === "gate" ? state.mode : "single";
  return {
    mode,
    items: Array.isArray(state.items) ? state.items.map(normalizeItem) : [],
    label_lang: state.label_lang === "zh" ? "zh" : "en",
    notice: typeof state.notice === "string" ? state.notice : null,
    billing: isObject(state.billing) ? state.billing : null,
    gate: isObject(state.gate) ? state.gate : null,
    pinned: state.pinned === true,
  };
}

// ---------------------------------------------------------------- amounts and billing

/** Hundredths of a credit as the panel writes them: "96.12", "96", "1,234.50", "-3". */
export function formatAmount(hundredths: number): string {
  const rounded = Math.round(hundredths);
  const negative = rounded < 0;
  const magnitude = Math.abs(rounded);
  const whole = Math.floor(magnitude / 100)
    .toString()
    .replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  const cents = magnitude % 100;
  return (negative ? "-" : "") + whole + (cents === 0 ? "" : "." + String(cents).padStart(2, "0"));
}

export function creditsMessage(balance: unknown, estimatedCost: unknown): string {
  const known = amountOf(balance);
  const cost = amountOf(estimatedCost);
  let message = known === null ? "账户积分不够了" : `当前余额 ${formatAmount(known)} 积分`;
  if (cost !== null && cost !== 0) message += `，分析一句约需 ${formatAmount(cost)} 积分`;
  return message + "。充值后即可继续分析。";
}

export function billingText(billing: PanelBilling | null): string {
  if (!billing) return "";
  const balance = amountOf(billing.balance);
  if (balance === null) return "";
  const charged = amountOf(billing.charged);
  if (charged === null) return `余额 ${formatAmount(balance)}`;
  let free = "";
  if (charged === 0) {
    if (billing.local === true) free = "（本地缓存）";
    else if (billing.cached === true) free = "（重复句子免费）";
  }
  return `本次 ${formatAmount(charged)} 积分${free} · 余额 ${formatAmount(balance)}`;
}

// ---------------------------------------------------------------- problem states

export interface KindInfo {
  icon: "user" | "coins" | "wifi-off" | "alert";
  chip: string;
  title: string;
  message: string;
  tone: Tone;
}

export const KINDS: Record<ProblemKind, KindInfo> = {
  login: {
    icon: "user",
    chip: "未登录",
    title: "登录后开始分析",
    message: "Parsolet用账户积分分析句子。新邮箱首次登录即注册，并赠送体验积分。",
    tone: "neutral",
  },
  auth: { icon: "user", chip: "未登录", title: "登录已过期", message: "请重新登录后再分析。", tone: "neutral" },
  credits: { icon: "coins", chip: "积分不足", title: "积分不足", message: "", tone: "warn" },
  network: {
    icon: "wifi-off",
    chip: "网络错误",
    title: "网络连接失败",
    message: "无法连接Parsolet服务器，请检查网络后重试。",
    tone: "danger",
  },
  other: { icon: "alert", chip: "分析失败", title: "分析失败", message: "请稍后重试。", tone: "danger" },
};

export function problemKind(kind: unknown): ProblemKind {
  return kind === "login" || kind === "auth" || kind === "credits" || kind === "network" ? kind : "other";
}

/** The one shape both a whole-panel gate and a sentence's error take. */
export interface Problem {
  kind: ProblemKind;
  message: string;
  balance: number | null;
  estimated_cost: number | null;
  text: string;
  retry: boolean;
}

export function gateProblem(gate: PanelGate): Problem {
  return {
    kind: problemKind(gate.kind),
    message: textOf(gate.message),
    balance: amountOf(gate.balance),
    estimated_cost: amountOf(gate.estimated_cost),
    text: textOf(gate.text),
    retry: gate.retry !== false,
  };
}

export function itemProblem(item: PanelItem): Problem {
  return {
    kind: problemKind(item.error_kind),
    message: textOf(item.error),
    balance: amountOf(item.balance),
    estimated_cost: amountOf(item.estimated_cost),
    text: "",
    retry: item.retry !== false,
  };
}

export function problemMessage(problem: Problem): string {
  if (problem.kind === "credits") return creditsMessage(problem.balance, problem.estimated_cost);
  return problem.message || KINDS[problem.kind].message;
}

export type Action = "login" | "recharge" | "retry";

export interface ButtonDefinition {
  text: string;
  action: Action;
  primary: boolean;
}

export function problemButtons(problem: Problem): ButtonDefinition[] {
  switch (problem.kind) {
    case "login":
    case "auth":
      return [{ text: "登录", action: "login", primary: true }];
    case "credits":
      return [
        { text: "充值", action: "recharge", primary: true },
        { text: "重试", action: "retry", primary: false },
      ];
    case "network":
      return problem.retry ? [{ text: "重试", action: "retry", primary: true }] : [];
    case "other":
      return problem.retry ? [{ text: "重试", action: "retry", primary: false }] : [];
  }
}

/** The message a retry button posts: a sentence's retry, or the whole panel's reload. */
export function retryMessage(index: number): Record<string, unknown> {
  return index >= 0 ? { type: "retry", index } : { type: "reload" };
}

// ---------------------------------------------------------------- clauses

export function clauseKey(id: unknown): string | null {
  if (typeof id === "string") return id === "" ? null : id;
  if (typeof id === "number" && Number.isFinite(id)) return String(id);
  return null;
}

export type ClauseIndex = Map<string, Clause>;

export function indexClauses(clauses: Clause[]): ClauseIndex {
  const index: ClauseIndex = new Map();
  for (const clause of clauses) {
    const key = clauseKey(clause.id);
    if (key !== null && !index.has(key)) index.set(key, clause);
  }
  return index;
}

/** The clauses from the top-level one down to the clause `id`; a missing clause or a cycle ends it. */
export function clauseChain(index: ClauseIndex, id: unknown): Clause[] {
  const chain: Clause[] = [];
  const seen = new Set<string>();
  let key = clauseKey(id);
  while (key !== null && !seen.has(key)) {
    const clause = index.get(key);
    if (!clause) break;
    seen.add(key);
    chain.push(clause);
    key = clauseKey(clause.parent_id);
  }
  return chain.reverse();
}

export const CLAUSE_TYPE_NAMES: Record<string, string> = {
  main: "主句",
  noun: "名词从句",
  adjective: "形容词从句",
  adverbial: "副词从句",
};

export type ClauseColour = "main" | "noun" | "adjective" | "adverbial";

export function clauseColour(type: unknown): ClauseColour {
  return type === "noun" || type === "adjective" || type === "adverbial" ? type : "main";
}

function typeName(type: unknown): string | undefined {
  return typeof type === "string" && Object.hasOwn(CLAUSE_TYPE_NAMES, type) ? CLAUSE_TYPE_NAMES[type] : undefined;
}

export function clauseTag(clause: Clause): string {
  if (clause.clause_type === "main") return "主句";
  const fn = textOf(clause.function);
  const cut = fn.search(/[，,（(：:；;]/);
  const tag = (cut < 0 ? fn : fn.slice(0, cut)).trim();
  return tag || typeName(clause.clause_type) || "从句";
}

export function clauseListName(clause: Clause): string {
  return typeName(clause.clause_type) ?? "分句";
}

const PATTERN_ZH: Record<string, string> = { S: "主", V: "谓", O: "宾", C: "补" };

export function patternText(pattern: unknown, lang: LabelLang): string {
  const letters = textOf(pattern).match(/[SVOC]/g) ?? [];
  return letters.map((letter) => (lang === "zh" ? PATTERN_ZH[letter] : letter)).join("+");
}

// ---------------------------------------------------------------- roles and labels

const ROLE_LABELS: Record<string, [string, string]> = {
  S: ["S", "主"],
  V: ["V", "谓"],
  O: ["O", "宾"],
  IO: ["IO", "间宾"],
  DO: ["DO", "直宾"],
  C: ["C", "表"],
  OC: ["OC", "宾补"],
  CONN: ["Conj", "连"],
};

const MOD_LABELS: Record<string, [string, string]> = {
  定语: ["Attr", "定"],
  状语: ["Adv", "状"],
  同位语: ["Appos", "同位"],
  插入语: ["Paren", "插入"],
};

export const ROLE_NAMES: Record<string, string> = {
  S: "主语",
  V: "谓语",
  O: "宾语",
  IO: "间接宾语",
  DO: "直接宾语",
  C: "表语（主语补语）",
  OC: "宾语补足语",
  MOD: "修饰语",
  CONN: "连接词",
  OTHER: "其他",
};

function own<T>(table: Record<string, T>, key: unknown): T | undefined {
  return typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined;
}

/** The label above a block; empty for "OTHER" and unknown roles. */
export function roleLabel(segment: Segment, lang: LabelLang): string {
  const column = lang === "zh" ? 1 : 0;
  if (segment.role === "MOD") return (own(MOD_LABELS, segment.mod_type) ?? ["Mod", "修饰"])[column];
  return own(ROLE_LABELS, segment.role)?.[column] ?? "";
}

/** The role's name in the hover line and the plain list (Chinese in both languages). */
export function roleName(segment: Segment): string {
  if (segment.role === "MOD") return textOf(segment.mod_type) || "修饰语";
  return own(ROLE_NAMES, segment.role) ?? textOf(segment.role);
}

/** The style class of a block: its role's colours, or none for unknown roles. */
export function roleStyle(role: unknown): string {
  switch (role) {
    case "S":
      return "s";
    case "V":
      return "v";
    case "O":
    case "IO":
    case "DO":
      return "o";
    case "C":
    case "OC":
      return "c";
    case "MOD":
      return "mod";
    case "CONN":
      return "conn";
    case "OTHER":
      return "other";
    default:
      return "unknown";
  }
}

export function constructionName(type: unknown): string {
  const name = textOf(type);
  return name === "there_be" ? "there be" : name;
}

export function isSubsidiary(segment: Segment, chain: Clause[]): boolean {
  return (
    segment.role === "MOD" ||
    chain.some((clause) => clause.clause_type === "adjective" || clause.clause_type === "adverbial")
  );
}

/** The segments the structure view shows, each with its chain. */
export function shownSegments(result: AnalysisResult, skeleton: boolean): { segment: Segment; chain: Clause[] }[] {
  const index = indexClauses(listOf<Clause>(result.clauses));
  return listOf<Segment>(result.segments)
    .map((segment) => ({ segment, chain: clauseChain(index, segment.clause_id) }))
    .filter(({ segment, chain }) => !skeleton || !isSubsidiary(segment, chain));
}

// ---------------------------------------------------------------- header chips and status marks

export function isDoneWithResult(item: PanelItem | undefined): item is PanelItem & { result: AnalysisResult } {
  return !!item && item.status === "done" && isObject(item.result);
}

export function isSentenceResult(result: AnalysisResult): boolean {
  return result.kind === "sentence";
}

/** Whether idle sentences are waiting on a credits or sign-in problem. */
export function pausedProblem(items: PanelItem[]): PanelItem | undefined {
  return items.find(
    (item) => item.status === "error" && (item.error_kind === "credits" || item.error_kind === "auth"),
  );
}

export function resultChips(result: AnalysisResult, lang: LabelLang): Chip[] {
  if (result.kind === "word") return [{ text: "单词", tone: "neutral" }];
  if (result.kind === "phrase") return [{ text: "短语", tone: "neutral" }];
  const chips: Chip[] = [{ text: "句子", tone: "neutral" }];
  const clauses = listOf<Clause>(result.clauses);
  for (const clause of clauses) {
    if (clause.clause_type === "main") chips.push({ text: `主句 ${patternText(clause.pattern, lang)}`, tone: "main" });
  }
  const others = clauses.filter((clause) => clause.clause_type !== "main").length;
  if (others > 0) chips.push({ text: `${others} 个从句`, tone: "neutral" });
  for (const construction of listOf<Construction>(result.special_constructions)) {
    chips.push({ text: constructionName(construction.type), tone: "warn" });
  }
  return chips;
}

export function headerChips(state: FullState): Chip[] {
  if (state.mode === "gate") {
    if (!state.gate) return [];
    const info = KINDS[problemKind(state.gate.kind)];
    return [{ text: info.chip, tone: info.tone }];
  }
  if (state.mode === "paragraph") {
    const done = state.items.filter((item) => item.status === "done").length;
    return [
      { text: `段落 · ${state.items.length} 句`, tone: "neutral" },
      { text: `已分析 ${done}/${state.items.length}`, tone: "neutral" },
    ];
  }
  const item = state.items[0];
  if (!item) return [];
  if (item.status === "error") {
    const info = KINDS[problemKind(item.error_kind)];
    return [{ text: info.chip, tone: info.tone }];
  }
  if (!isDoneWithResult(item)) return [{ text: "分析中", tone: "neutral" }];
  return resultChips(item.result, state.label_lang);
}

export function showsSkeletonButton(state: FullState): boolean {
  if (state.mode === "paragraph") return true;
  if (state.mode !== "single") return false;
  const item = state.items[0];
  return isDoneWithResult(item) && isSentenceResult(item.result) && item.aligned === true;
}

export type StatusMark =
  | { kind: "chip"; chip: Chip }
  | { kind: "spinner" }
  | { kind: "text"; text: string };

export function statusMark(item: PanelItem, paused: boolean, lang: LabelLang): StatusMark {
  switch (item.status) {
    case "done": {
      const result = isObject(item.result) ? (item.result as AnalysisResult) : {};
      const main = listOf<Clause>(result.clauses).find((clause) => clause.clause_type === "main");
      if (main) return { kind: "chip", chip: { text: patternText(main.pattern, lang), tone: "main" } };
      return { kind: "chip", chip: { text: result.kind === "word" ? "单词" : "短语", tone: "neutral" } };
    }
    case "loading":
      return { kind: "spinner" };
    case "queued":
      return { kind: "text", text: "排队中" };
    case "error": {
      const kind = problemKind(item.error_kind);
      return { kind: "chip", chip: { text: kind === "other" ? "失败" : KINDS[kind].chip, tone: KINDS[kind].tone } };
    }
    default:
      return { kind: "text", text: paused ? "已暂停" : "滚动到这里时分析" };
  }
}

/** The whole paragraph's translation, once every sentence is done; null while it is not. */
export function wholeTranslation(items: PanelItem[]): string | null {
  if (items.length === 0 || !items.every(isDoneWithResult)) return null;
  const whole = items.map((item) => textOf((item.result as AnalysisResult).translation)).join("");
  // Results without translations (the offline engine gives none for sentences) leave no empty section.
  return whole.trim() === "" ? null : whole;
}

export function showsLegend(state: FullState): boolean {
  if (state.mode === "gate") return false;
  if (state.mode === "paragraph") return true;
  return state.items.some((item) => isObject(item.result) && (item.result as AnalysisResult).kind === "sentence");
}

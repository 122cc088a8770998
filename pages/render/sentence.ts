// Drawing one analysis result: the structure view with its tracks, tags and hover line; the clause,
// construction, translation and notes sections; the plain list; the lexical view; and the legend.

import { h, icon } from "./dom";
import {
  type AnalysisResult,
  type Clause,
  type Construction,
  type LabelLang,
  type Lexical,
  type PanelItem,
  type Segment,
  clauseChain,
  clauseColour,
  clauseListName,
  clauseTag,
  constructionName,
  indexClauses,
  listOf,
  patternText,
  roleLabel,
  roleName,
  roleStyle,
  shownSegments,
  textOf,
  textsOf,
} from "./model";

export const HOVER_HINT = "把鼠标移到词块上查看成分说明";

function section(heading: string, className = "sec"): HTMLElement {
  return h("section", className, h("div", "sec-h", heading));
}

/** The result of an item, drawn by its kind; null when there is nothing to draw. */
export function drawResult(item: PanelItem, lang: LabelLang, skeleton: boolean): HTMLElement | null {
  const result = item.result;
  if (typeof result !== "object" || result === null) return null;
  if (result.kind !== "sentence") return drawLexical(item, result);
  return item.aligned === true ? drawStructure(result, lang, skeleton) : drawPlainList(item, result, lang);
}

// ---------------------------------------------------------------- structure view

interface Block {
  element: HTMLElement;
  chain: Clause[];
}

function drawStructure(result: AnalysisResult, lang: LabelLang, skeleton: boolean): HTMLElement {
  const shown = shownSegments(result, skeleton);
  const tracks = shown.reduce((most, { chain }) => Math.max(most, chain.length - 1), 0);
  const sentence = h("div", "sentence");
  const info = h("div", "info", HOVER_HINT);
  const blocks: Block[] = [];
  const tagged = new Set<Clause>();

  for (const { segment, chain } of shown) {
    const block = h(
      "span",
      `blk role-${roleStyle(segment.role)}`,
      h("span", "lbl", roleLabel(segment, lang)),
      h("span", "txt", textOf(segment.text)),
    );
    for (let depth = 1; depth <= tracks; depth++) {
      const track = h("span", "track");
      const clause = chain[depth];
      if (clause) {
        const colour = `cc-${clauseColour(clause.clause_type)}`;
        track.append(h("span", `bar ${colour}`));
        if (!tagged.has(clause)) {
          tagged.add(clause);
          track.append(h("span", `tag ${colour}`, clauseTag(clause)));
        }
        track.dataset.depth = String(depth);
      }
      block.append(track);
    }
    const own = chain[chain.length - 1];
    block.addEventListener("mouseenter", () => {
      block.classList.add("hl");
      info.replaceChildren(...hoverLine(segment, own));
      info.classList.add("on");
    });
    block.addEventListener("mouseleave", () => {
      block.classList.remove("hl");
      info.replaceChildren(HOVER_HINT);
      info.classList.remove("on");
    });
    sentence.append(block);
    blocks.push({ element: block, chain });
  }

  const view = h("div", "analysis", sentence, info, cautionLine(result));
  view.append(...sections(result, blocks, lang));
  return view;
}

/** The line that says the reading may be wrong, when the result says so; null otherwise. */
function cautionLine(result: AnalysisResult): HTMLElement | null {
  const caution = textOf(result.caution);
  return caution ? h("div", "caution", icon("alert", 14), h("span", "caution-text", caution)) : null;
}

function hoverLine(segment: Segment, own: Clause | undefined): (Node | string)[] {
  let rest = ` · ${roleName(segment)}`;
  const modifies = textOf(segment.modifies);
  if (modifies) rest += `，修饰 ${modifies}`;
  if (own) rest += ` · 所属：${clauseTag(own)}`;
  const note = textOf(segment.note);
  if (note) rest += ` · ${note}`;
  return [h("b", "", textOf(segment.text)), rest];
}

// ---------------------------------------------------------------- sections

function sections(result: AnalysisResult, blocks: Block[], lang: LabelLang): HTMLElement[] {
  const out: HTMLElement[] = [];
  const clauses = listOf<Clause>(result.clauses);
  if (clauses.length > 0) out.push(clauseSection(clauses, blocks, lang));
  const constructions = listOf<Construction>(result.special_constructions);
  if (constructions.length > 0) {
    const list = section("特殊句式");
    for (const construction of constructions) {
      list.append(
        h(
          "div",
          "sc",
          h(
            "div",
            "sc-head",
            h("span", "sc-name", constructionName(construction.type)),
            " ",
            h("span", "sc-text", textOf(construction.text)),
          ),
          h("div", "sc-exp", textOf(construction.explanation)),
        ),
      );
    }
    out.push(list);
  }
  const translation = textOf(result.translation);
  if (translation) {
    const block = section("翻译");
    block.append(h("div", "translation", translation));
    out.push(block);
  }
  const notes = textOf(result.notes);
  if (notes) {
    const block = section("讲解");
    block.append(h("div", "notes", notes));
    out.push(block);
  }
  return out;
}

function clauseSection(clauses: Clause[], blocks: Block[], lang: LabelLang): HTMLElement {
  const index = indexClauses(clauses);
  const list = section("分句结构");
  const grid = h("div", "clauses");
  for (const clause of clauses) {
    const depth = Math.max(clauseChain(index, clause.id).length - 1, 0);
    const colour = `cc-${clauseColour(clause.clause_type)}`;
    const name = h("div", `cl-name ${colour}`, (depth > 0 ? "└ " : "") + clauseListName(clause));
    name.style.paddingLeft = `${depth * 14}px`;
    let described = textOf(clause.function);
    const connector = textOf(clause.connector);
    if (connector) described += ` · 连接词 ${connector}`;
    const what = h("div", "cl-fn", described);
    const verb = textOf(clause.main_verb);
    if (verb) {
      const verbType = textOf(clause.verb_type);
      what.append(h("div", "cl-verb", `谓语 ${verb}` + (verbType ? ` · ${verbType}` : "")));
    }
    const chip = h("span", `chip pattern ${colour}`, patternText(clause.pattern, lang));
    const row = h("div", "cl-row", name, what, h("div", "cl-pat", chip));
    row.addEventListener("mouseenter", () => {
      for (const block of blocks) if (block.chain.includes(clause)) block.element.classList.add("hl");
    });
    row.addEventListener("mouseleave", () => {
      for (const block of blocks) block.element.classList.remove("hl");
    });
    grid.append(row);
  }
  list.append(grid);
  return list;
}

// ---------------------------------------------------------------- plain list

function drawPlainList(item: PanelItem, result: AnalysisResult, lang: LabelLang): HTMLElement {
  const problems = textsOf(item.problems);
  const reason = problems.length > 0 ? `（${problems[0]}）` : "";
  const view = h(
    "div",
    "analysis plain",
    h("div", "warnline", `模型返回的切分和原文对不上${reason}，改用列表显示。`),
    cautionLine(result),
    h("div", "plain-text", textOf(item.text)),
  );
  const segments = listOf<Segment>(result.segments);
  if (segments.length > 0) {
    const list = section("成分");
    for (const segment of segments) {
      if (segment.role === "OTHER") continue;
      const note = textOf(segment.note);
      list.append(
        h(
          "div",
          "part",
          h("span", "part-name", roleName(segment)),
          h("span", "part-text", textOf(segment.text) + (note ? ` · ${note}` : "")),
        ),
      );
    }
    view.append(list);
  }
  view.append(...sections(result, [], lang));
  return view;
}

// ---------------------------------------------------------------- lexical view

function drawLexical(item: PanelItem, result: AnalysisResult): HTMLElement {
  const view = h("div", "analysis lexical", h("div", "lex-word", textOf(item.text)));
  const lexical: Lexical | null =
    typeof result.lexical === "object" && result.lexical !== null ? result.lexical : null;
  const notes = textOf(result.notes);
  if (lexical) {
    const pos = textOf(lexical.part_of_speech);
    view.append(h("div", "lex-cat", textOf(lexical.category) + (pos ? ` · ${pos}` : "")));
    const meanings = textsOf(lexical.meanings);
    if (meanings.length > 0) {
      const list = section("释义", "sec tight");
      meanings.forEach((meaning, n) => list.append(h("div", "meaning", `${n + 1}. ${meaning}`)));
      view.append(list);
    }
    const usage = textOf(lexical.usage);
    if (usage) {
      const block = section("用法");
      block.append(h("div", "usage", usage));
      view.append(block);
    }
  } else {
    const translation = textOf(result.translation);
    if (translation) {
      const list = section("释义");
      list.append(h("div", "meaning", translation));
      view.append(list);
    }
  }
  if (notes && (!lexical || notes !== textOf(lexical.usage))) {
    const block = section("说明");
    block.append(h("div", "notes", notes));
    view.append(block);
  }
  return view;
}

// ---------------------------------------------------------------- legend

export function drawLegend(lang: LabelLang): HTMLElement {
  const zh = lang === "zh";
  const entries: [string, string][] = [
    [zh ? "主语" : "S 主语", "lg-s"],
    [zh ? "谓语" : "V 谓语", "lg-v"],
    [zh ? "宾语" : "O 宾语", "lg-o"],
    [zh ? "补语" : "C 补语", "lg-c"],
    [zh ? "灰色 修饰语" : "Attr/Adv 灰色 修饰语", "lg-mod"],
    ["▁ 名词从句", "lg-nn"],
    ["▁ 形容词从句", "lg-aj"],
    ["▁ 副词从句", "lg-av"],
  ];
  return h("div", "legend", ...entries.map(([text, className]) => h("span", className, text)));
}

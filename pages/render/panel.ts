// The panel's frame: header, notice, banner, body in its three modes, footer, gates and cards, and the
// `LE` entry points that drive them. It talks to the outside only through `PanelHost`.

import { h, icon, spinner } from "./dom";
import {
  type ButtonDefinition,
  type Chip,
  type FullState,
  type PanelBilling,
  type PanelItem,
  type Problem,
  type StatusMark,
  KINDS,
  billingText,
  gateProblem,
  headerChips,
  isDoneWithResult,
  itemProblem,
  normalizeItem,
  normalizeState,
  pausedProblem,
  problemButtons,
  problemMessage,
  retryMessage,
  showsLegend,
  showsSkeletonButton,
  statusMark,
  textOf,
  wholeTranslation,
} from "./model";
import { drawLegend, drawResult } from "./sentence";

export type PanelMessage = Record<string, unknown> & { type: string };

export interface PanelHost {
  /** Sends a message to the main page. */
  post(message: PanelMessage): void;
  /** Runs `callback` at the next display frame. */
  frame(callback: () => void): void;
  /** Ends the panel's listeners on the document when aborted (the page itself never does). */
  signal?: AbortSignal;
}

export interface PanelApi {
  setState(state: unknown): void;
  updateItem(index: unknown, item: unknown): void;
  setBilling(billing: unknown): void;
}

export const PARAGRAPH_HINT = "前 3 句立即分析，其余句子滚动到可见时再分析；点击卡片展开或收起";
export const PIN_TOOLTIP = "钉住面板（切到别的应用时不关闭）";
export const VISIBLE_SHARE = 0.3;

const BANNERS = {
  credits: { text: "积分不足，后面的句子已暂停分析。", button: "充值", action: "recharge", tone: "warn" },
  auth: { text: "登录已过期，后面的句子已暂停分析。", button: "登录", action: "login", tone: "danger" },
} as const;

export function createPanel(root: HTMLElement, host: PanelHost): PanelApi {
  const doc = root.ownerDocument;
  const view = doc.defaultView;

  let state: FullState = normalizeState({});
  let skeleton = false;
  let pinned = false;
  let open = new Set<number>([0]);
  let observer: IntersectionObserver | null = null;
  let cards: HTMLElement[] = [];
  let heightPending = false;

  const chips = h("div", "chips");
  const skeletonButton = h("button", "tool");
  skeletonButton.type = "button";
  const pinButton = h("button", "tool pin", icon("pin"));
  pinButton.type = "button";
  pinButton.title = PIN_TOOLTIP;
  pinButton.setAttribute("aria-label", "钉住面板");
  const header = h("header", "head", chips, h("div", "tools", skeletonButton, pinButton));
  const notice = h("div", "notice");
  const banner = h("div", "banner");
  const body = h("main", "body", h("div", "preparing", spinner(), h("span", "", "准备中…")));
  const billing = h("span", "billing");
  const legendPlace = h("div", "legend-place");
  const footer = h("footer", "foot", billing, legendPlace);
  let wholePlace = h("div", "whole");
  notice.hidden = true;
  banner.hidden = true;
  footer.hidden = true;
  root.replaceChildren(header, notice, banner, body, footer);

  // ------------------------------------------------------------ actions

  function button(desc: ButtonDefinition, index: number): HTMLButtonElement {
    const element = h("button", desc.primary ? "btn primary" : "btn", desc.text);
    element.type = "button";
    element.addEventListener("click", (event) => {
      event.stopPropagation();
      if (desc.action === "retry") host.post(retryMessage(index) as PanelMessage);
      else host.post({ type: desc.action });
    });
    return element;
  }

  skeletonButton.addEventListener("click", (event) => {
    event.stopPropagation();
    skeleton = !skeleton;
    drawEverything();
  });

  pinButton.addEventListener("click", (event) => {
    event.stopPropagation();
    pinned = !pinned;
    drawHeader();
    host.post({ type: "pin", value: pinned });
  });

  doc.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "Escape") host.post({ type: "close" });
    },
    { signal: host.signal },
  );

  // ------------------------------------------------------------ height reports

  function reportHeight(): void {
    if (heightPending) return;
    heightPending = true;
    host.frame(() => {
      heightPending = false;
      const height = Math.ceil(doc.body.getBoundingClientRect().height);
      host.post({ type: "height", value: height });
    });
  }

  if (view && typeof view.ResizeObserver === "function") {
    const sizes = new view.ResizeObserver(() => reportHeight());
    sizes.observe(doc.body);
    host.signal?.addEventListener("abort", () => sizes.disconnect());
  }

  // ------------------------------------------------------------ header, notice, banner

  function chip(desc: Chip): HTMLElement {
    return h("span", `chip tone-${desc.tone}`, desc.text);
  }

  function drawHeader(): void {
    chips.replaceChildren(...headerChips(state).map(chip));

    skeletonButton.hidden = !showsSkeletonButton(state);
    skeletonButton.classList.toggle("on", skeleton);
    skeletonButton.setAttribute("aria-pressed", String(skeleton));
    skeletonButton.replaceChildren(icon(skeleton ? "eye-off" : "eye"), h("span", "", skeleton ? "显示全部" : "只看主干"));

    pinButton.classList.toggle("on", pinned);
    pinButton.setAttribute("aria-pressed", String(pinned));

    const noticeText = state.notice ?? "";
    notice.hidden = noticeText === "";
    notice.replaceChildren(noticeText);

    const paused = state.mode === "paragraph" ? pausedProblem(state.items) : undefined;
    if (paused) {
      const desc = BANNERS[paused.error_kind === "auth" ? "auth" : "credits"];
      banner.className = `banner tone-${desc.tone}`;
      banner.replaceChildren(
        h("span", "banner-text", desc.text),
        button({ text: desc.button, action: desc.action, primary: true }, -1),
      );
      banner.hidden = false;
    } else {
      banner.hidden = true;
      banner.replaceChildren();
    }
  }

  // ------------------------------------------------------------ gates and error boxes

  function drawGate(problem: Problem, index: number): HTMLElement {
    const info = KINDS[problem.kind];
    const gate = h(
      "div",
      `gate kind-${problem.kind}`,
      h("div", "gate-icon", icon(info.icon, 22)),
      h("div", "gate-title", info.title),
      h("div", "gate-message", problemMessage(problem)),
    );
    const buttons = problemButtons(problem);
    if (buttons.length > 0) gate.append(h("div", "buttons", ...buttons.map((desc) => button(desc, index))));
    if (problem.text) gate.append(h("div", "gate-preview", problem.text));
    return gate;
  }

  function drawErrorBox(item: PanelItem, index: number): HTMLElement {
    const problem = itemProblem(item);
    const box = h(
      "div",
      `errbox kind-${problem.kind}`,
      h("div", "errbox-icon", icon(KINDS[problem.kind].icon, 14)),
      h("div", "errbox-message", problemMessage(problem)),
    );
    const buttons = problemButtons(problem);
    if (buttons.length > 0) box.append(h("div", "buttons", ...buttons.map((desc) => button(desc, index))));
    return box;
  }

  function analysing(className: string): HTMLElement {
    return h("div", className, spinner(), h("span", "", "分析中…"));
  }

  // ------------------------------------------------------------ body

  function drawBody(): void {
    observer?.disconnect();
    observer = null;
    cards = [];
    if (state.mode === "gate") {
      body.replaceChildren(...(state.gate ? [drawGate(gateProblem(state.gate), -1)] : []));
    } else if (state.mode === "paragraph") {
      drawParagraph();
    } else {
      drawSingle();
    }
  }

  function drawSingle(): void {
    const item = state.items[0];
    if (!item) {
      body.replaceChildren();
    } else if (item.status === "done") {
      const drawn = drawResult(item, state.label_lang, skeleton);
      body.replaceChildren(...(drawn ? [drawn] : []));
    } else if (item.status === "error") {
      body.replaceChildren(drawGate(itemProblem(item), 0));
    } else {
      body.replaceChildren(h("div", "waiting", analysing("loading"), h("div", "preview3", textOf(item.text))));
    }
  }

  function drawParagraph(): void {
    cards = state.items.map((_, index) => {
      const card = h("div", "card");
      card.dataset.index = String(index);
      return card;
    });
    wholePlace = h("div", "whole");
    body.replaceChildren(h("div", "hint", PARAGRAPH_HINT), h("div", "cards", ...cards), wholePlace);
    cards.forEach((_, index) => drawCard(index));
    drawWhole();

    const Observer = view?.IntersectionObserver;
    if (typeof Observer !== "function") return;
    const watcher = new Observer(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting || entry.intersectionRatio < VISIBLE_SHARE - 0.001) continue;
          const index = Number((entry.target as HTMLElement).dataset.index);
          if (state.items[index]?.status === "idle") host.post({ type: "request", index });
        }
      },
      { threshold: [VISIBLE_SHARE] },
    );
    for (const card of cards) watcher.observe(card);
    observer = watcher;
  }

  function mark(desc: StatusMark): HTMLElement {
    if (desc.kind === "spinner") return h("span", "mark", spinner());
    if (desc.kind === "text") return h("span", "mark mark-text", desc.text);
    return h("span", "mark", chip(desc.chip));
  }

  function drawCard(index: number): void {
    const card = cards[index];
    const item = state.items[index];
    if (!card || !item) return;
    const isOpen = open.has(index);
    const paused = pausedProblem(state.items) !== undefined;

    const text = h("div", "card-main", h("div", "card-text", textOf(item.text)));
    if (isDoneWithResult(item)) {
      const translation = textOf(item.result.translation);
      if (translation) text.append(h("div", "card-tr", translation));
    }
    const head = h(
      "div",
      "card-head",
      h("span", "card-num", String(index + 1)),
      text,
      mark(statusMark(item, paused, state.label_lang)),
      h("span", "chev", icon(isOpen ? "chevron-up" : "chevron-down")),
    );
    head.setAttribute("role", "button");
    head.tabIndex = 0;
    head.setAttribute("aria-expanded", String(isOpen));
    head.addEventListener("click", () => toggleCard(index));
    head.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        toggleCard(index);
      }
    });

    card.className = `card${isOpen ? " open" : ""}`;
    card.replaceChildren(head);
    if (!isOpen) return;
    let inside: HTMLElement | null;
    if (item.status === "done") inside = drawResult(item, state.label_lang, skeleton);
    else if (item.status === "error") inside = drawErrorBox(item, index);
    else inside = analysing("loading tall");
    if (inside) card.append(h("div", "card-body", inside));
  }

  function toggleCard(index: number): void {
    if (open.has(index)) {
      open.delete(index);
    } else {
      open.add(index);
      if (state.items[index]?.status === "idle") host.post({ type: "request", index });
    }
    drawCard(index);
    reportHeight();
  }

  function drawWhole(): void {
    const whole = wholeTranslation(state.items);
    if (whole === null) {
      wholePlace.replaceChildren();
      return;
    }
    wholePlace.replaceChildren(h("section", "sec", h("div", "sec-h", "整段译文"), h("div", "translation", whole)));
  }

  // ------------------------------------------------------------ footer

  function drawFooter(): void {
    const text = state.mode === "gate" ? "" : billingText(state.billing);
    billing.replaceChildren(text);
    const legend = showsLegend(state);
    legendPlace.replaceChildren(...(legend ? [drawLegend(state.label_lang)] : []));
    footer.hidden = text === "" && !legend;
  }

  function drawEverything(): void {
    drawHeader();
    drawBody();
    drawFooter();
    reportHeight();
  }

  // ------------------------------------------------------------ entry points

  drawHeader();

  return {
    setState(next) {
      state = normalizeState(next);
      skeleton = false;
      pinned = state.pinned;
      open = new Set([0]);
      view?.scrollTo?.(0, 0);
      drawEverything();
    },
    updateItem(index, item) {
      if (typeof index !== "number" || !Number.isInteger(index) || index < 0 || index >= state.items.length) return;
      const wasPaused = pausedProblem(state.items) !== undefined;
      state.items[index] = normalizeItem(item);
      drawHeader();
      if (state.mode === "paragraph") {
        const isPaused = pausedProblem(state.items) !== undefined;
        if (isPaused !== wasPaused) {
          state.items.forEach((other, k) => {
            if (k === index || other.status === "idle") drawCard(k);
          });
        } else {
          drawCard(index);
        }
        drawWhole();
      } else if (state.mode === "single") {
        drawBody();
      }
      drawFooter();
      reportHeight();
    },
    setBilling(next) {
      state.billing = typeof next === "object" && next !== null && !Array.isArray(next) ? (next as PanelBilling) : null;
      drawFooter();
      reportHeight();
    },
  };
}

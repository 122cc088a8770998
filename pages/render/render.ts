// The panel page: draws what the main page sends through `LE` and posts the user's actions back.
// A classic script with no shared module: it is loaded both in the panel window and, as a frame, in
// the settings window, where no bridge exists.

import "./render.css";

interface PanelItem {
  text?: string;
}

interface PanelState {
  items?: PanelItem[];
}

interface PanelApi {
  setState(state: PanelState): void;
  updateItem(index: number, item: PanelItem): void;
  setBilling(billing: unknown): void;
}

interface LeBridge {
  webkit?: { messageHandlers?: { le?: { postMessage(message: unknown): unknown } } };
  LE?: PanelApi;
}

const page = window as Window & LeBridge;

/** Sends a message to the main page through the panel bridge, or to the console without one. */
function post(message: Record<string, unknown>): void {
  const handler = page.webkit?.messageHandlers?.le;
  if (handler) void handler.postMessage(message);
  else console.log("[le]", JSON.stringify(message));
}

let state: PanelState = {};

function draw(): void {
  const root = document.getElementById("panel");
  if (!root) return;
  const heading = document.createElement("h1");
  heading.className = "panel-title";
  heading.textContent = "Parsolet";
  const sentence = document.createElement("p");
  sentence.className = "panel-text";
  sentence.textContent = state.items?.[0]?.text ?? "";
  root.replaceChildren(heading, sentence);
}

page.LE = {
  setState(next) {
    state = { ...next, items: [...(next.items ?? [])] };
    draw();
  },
  updateItem(index, item) {
    const items = state.items ?? [];
    if (index < 0 || index >= items.length) return;
    items[index] = item;
    draw();
  },
  setBilling() {},
};

draw();
post({ type: "ready" });

// The panel page: draws what the main page sends through `LE` and posts the user's actions back.
// A classic script with no shared module: it is loaded both in the panel window, where the host's
// bridge provides `window.webkit.messageHandlers.le`, and as a frame in the settings window, where
// no bridge exists and messages only go to the console.

import "./render.css";
import { type PanelApi, type PanelMessage, createPanel } from "./panel";

interface LeBridge {
  webkit?: { messageHandlers?: { le?: { postMessage(message: unknown): unknown } } };
  LE?: PanelApi;
}

const page = window as Window & LeBridge;

/** Sends a message to the main page through the panel bridge, or to the console without one. */
function post(message: PanelMessage): void {
  const handler = page.webkit?.messageHandlers?.le;
  if (!handler || typeof handler.postMessage !== "function") {
    console.log("[le] " + JSON.stringify(message));
    return;
  }
  try {
    const reply = handler.postMessage(message);
    if (reply && typeof (reply as Promise<unknown>).then === "function") {
      (reply as Promise<unknown>).then(undefined, (error: unknown) =>
        console.error("Parsolet: panel message failed:", error),
      );
    }
  } catch (error) {
    console.error("Parsolet: panel message failed:", error);
  }
}

const root = document.getElementById("panel") ?? document.body.appendChild(document.createElement("div"));
page.LE = createPanel(root, { post, frame: (callback) => requestAnimationFrame(() => callback()) });
post({ type: "ready" });

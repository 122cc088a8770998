// The panel's bridge, installed in the panel window's main frame before the
// panel page's own script on every load. The panel page is written against a
// native message handler: what it posts to window.webkit.messageHandlers.le
// reaches the main page as the event `le` (the host relays that channel).
// Here the other direction: the main page's `le-call` {fn, args} calls
// window.LE[fn](...args), and `le-ping` makes the page say "ready" again.
//
// The host evaluates this function with no arguments, after the page interface.
(function installPanelBridge() {
  "use strict";
  const api = window.__PARSOLET__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.le;
  if (!api || !channel) return;
  const post = channel.postMessage.bind(channel);

  function logFailure(what, error) {
    console.error("Parsolet: " + what + ":", error && error.message ? error.message : error);
  }

  function call(payload) {
    const panel = window.LE;
    if (!panel || !payload || typeof payload !== "object") return;
    const name = payload.fn;
    if (typeof name !== "string") return;
    const target = panel[name];
    if (typeof target !== "function") return;
    const args = payload.args === undefined || payload.args === null ? [] : payload.args;
    if (!Array.isArray(args)) return;
    target.apply(panel, args);
  }

  function ping() {
    if (window.LE) post({ type: "ready" });
  }

  api.event.listen("le-call", call).catch(function (error) { logFailure("cannot listen for le-call", error); });
  api.event.listen("le-ping", ping).catch(function (error) { logFailure("cannot listen for le-ping", error); });
})

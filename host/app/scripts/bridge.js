// The page interface of the host: installs window.__PARSOLET__ in every
// document of the program's own origin, before the document's own scripts.
//
// The host evaluates this file's function with
//   { nonce, label, name, version, identifier, scheme, host }
// Messages travel through the `parsolet` script message handler; each carries
// the nonce, which a framed outside document never sees, so the host can tell
// our documents' messages from anybody else's.
(function install(config) {
  "use strict";
  if (window.__PARSOLET__) return;
  if (location.protocol !== config.scheme + ":" || location.host !== config.host) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.parsolet;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const nonce = config.nonce;

  function send(op, fields) {
    let message;
    try {
      message = Object.assign({}, fields, { op: op, nonce: nonce });
      return post(message).then(undefined, function (error) {
        throw error instanceof Error ? error : new Error(String(error));
      });
    } catch (error) {
      return Promise.reject(error instanceof Error ? error : new Error(String(error)));
    }
  }

  // Event listeners, by id. The host records which ids listen for which name
  // and names the ids that were listening when an event was emitted.
  const listeners = new Map();
  let nextListenerId = 1;

  function listen(name, handler) {
    if (typeof handler !== "function") {
      return Promise.reject(new TypeError("listen needs a handler function"));
    }
    const id = nextListenerId++;
    listeners.set(id, { name: String(name), handler: handler });
    return send("listen", { event: String(name), id: id }).then(
      function () {
        let listening = true;
        return function unlisten() {
          if (!listening) return;
          listening = false;
          listeners.delete(id);
          send("unlisten", { event: String(name), id: id }).catch(function () {});
        };
      },
      function (error) {
        listeners.delete(id);
        throw error;
      }
    );
  }

  function dispatch(name, payload, ids) {
    for (const id of ids) {
      const entry = listeners.get(id);
      if (!entry || entry.name !== name) continue;
      try {
        entry.handler(payload);
      } catch (error) {
        // A throwing listener affects only itself.
        console.error("Parsolet: event listener for \"" + name + "\" failed:", error);
      }
    }
  }
  Object.defineProperty(window, "__PARSOLET_DISPATCH__", { value: dispatch });

  let nextRequestId = 1;
  function httpFetch(url, init) {
    init = init || {};
    const signal = init.signal;
    if (signal && signal.aborted) {
      return Promise.reject(signal.reason !== undefined ? signal.reason : new DOMException("The operation was aborted.", "AbortError"));
    }
    const id = nextRequestId++;
    const request = {
      id: id,
      url: String(url),
      method: init.method === undefined ? "GET" : String(init.method),
      headers: init.headers || {},
      body: init.body === undefined || init.body === null ? null : String(init.body),
      timeoutMs: init.timeoutMs === undefined ? null : init.timeoutMs,
    };
    return new Promise(function (resolve, reject) {
      let settled = false;
      function onAbort() {
        if (settled) return;
        settled = true;
        send("http-cancel", { id: id }).catch(function () {});
        reject(signal.reason !== undefined ? signal.reason : new DOMException("The operation was aborted.", "AbortError"));
      }
      if (signal) signal.addEventListener("abort", onAbort, { once: true });
      send("http", request).then(
        function (response) {
          if (signal) signal.removeEventListener("abort", onAbort);
          if (settled) return;
          settled = true;
          resolve(response);
        },
        function (error) {
          if (signal) signal.removeEventListener("abort", onAbort);
          if (settled) return;
          settled = true;
          reject(error);
        }
      );
    });
  }

  function openUrl(url) {
    return send("open", { url: String(url) }).then(function () {});
  }

  const FOCUS_EVENT = "parsolet:window-focus";
  const api = {
    invoke: function (cmd, args) {
      return send("invoke", { cmd: String(cmd), args: args === undefined ? {} : args });
    },
    event: {
      listen: listen,
      emit: function (name, payload) {
        return send("emit", { event: String(name), payload: payload === undefined ? null : payload }).then(function () {});
      },
      emitTo: function (label, name, payload) {
        return send("emit", {
          target: String(label),
          event: String(name),
          payload: payload === undefined ? null : payload,
        }).then(function () {});
      },
    },
    window: {
      label: config.label,
      setTitle: function (title) {
        return send("set-title", { title: String(title) }).then(function () {});
      },
      onFocusChanged: function (handler) {
        return listen(FOCUS_EVENT, function (focused) {
          handler(focused === true);
        });
      },
    },
    app: {
      getVersion: function () { return Promise.resolve(config.version); },
      getName: function () { return Promise.resolve(config.name); },
      getIdentifier: function () { return Promise.resolve(config.identifier); },
    },
    clipboard: {
      readText: function () { return send("clipboard-read-text", {}); },
    },
    http: { fetch: httpFetch },
    opener: { openUrl: openUrl },
  };
  Object.freeze(api.event);
  Object.freeze(api.window);
  Object.freeze(api.app);
  Object.freeze(api.clipboard);
  Object.freeze(api.http);
  Object.freeze(api.opener);
  Object.defineProperty(window, "__PARSOLET__", { value: Object.freeze(api), enumerable: true });

  // Links meant for a new window, or clicked with Ctrl or Shift, open in the
  // default browser instead of the web view.
  const EXTERNAL_SCHEMES = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    let link = null;
    for (const node of path) {
      if (node instanceof HTMLAnchorElement && node.href) { link = node; break; }
    }
    if (!link) return;
    const base = document.querySelector("base[target]");
    const target = link.target || (base ? base.target : "");
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, location.href); } catch (error) { return; }
    if (EXTERNAL_SCHEMES.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    openUrl(url.href).catch(function (error) {
      console.error("Parsolet: opening a link failed:", error && error.message ? error.message : error);
    });
  });
})

import { afterEach, describe, expect, test, vi } from "vitest";
import {
  cacheCommands,
  closeWindow,
  deviceInfo,
  EVENTS,
  openLogin,
  openRecharge,
  openSettings,
  panelCommands,
  requestAccountRefresh,
  selectionSetEnabled,
  setAccountMenu,
  tokenStore,
  triggerShow,
  emit,
  emitTo,
  getVersion,
  httpFetch,
  invoke,
  listen,
  onWindowFocusChanged,
  openUrl,
  readClipboardText,
  SERVICE_ROOT,
  setWindowTitle,
} from "../platform";
import { installFakeHost, removeHost } from "./fake-host";

afterEach(removeHost);

describe("without the host", () => {
  test.each<[string, () => Promise<unknown>]>([
    ["invoke", () => invoke("token_get")],
    ["listen", () => listen("tray", () => {})],
    ["emit", () => emit("account", null)],
    ["emitTo", () => emitTo("main", "account-request", null)],
    ["getVersion", () => getVersion()],
    ["readClipboardText", () => readClipboardText()],
    ["httpFetch", () => httpFetch(`${SERVICE_ROOT}/api/v1/me`)],
    ["openUrl", () => openUrl(`${SERVICE_ROOT}/terms`)],
    ["setWindowTitle", () => setWindowTitle("设置")],
    ["onWindowFocusChanged", () => onWindowFocusChanged(() => {})],
  ])("%s rejects instead of throwing", async (_name, call) => {
    let pending: Promise<unknown> | undefined;
    expect(() => (pending = call())).not.toThrow();
    await expect(pending).rejects.toThrow(new Error("Parsolet host is not available"));
  });
});

describe("invoke", () => {
  test("passes the command and its arguments and resolves to the host's answer", async () => {
    const host = installFakeHost();
    host.answers.open_settings = () => "done";
    await expect(invoke("open_settings", { pane: "history" })).resolves.toBe("done");
    expect(host.invoked).toEqual([{ cmd: "open_settings", args: { pane: "history" } }]);
  });

  test.each([
    ["an Error", new Error("no trigger")],
    ["a bare string", "no trigger"],
  ])("surfaces the host's error text when the host rejects with %s", async (_kind, reason) => {
    const host = installFakeHost();
    host.answers.trigger_show = () => {
      throw reason;
    };
    await expect(invoke("trigger_show", { id: 3 })).rejects.toThrow(new Error("no trigger"));
  });
});

test("listen delivers payloads until its unlisten function is called", async () => {
  const host = installFakeHost();
  const received: unknown[] = [];
  const unlisten = await listen("tray", (payload) => received.push(payload));
  host.deliver("tray", "settings");
  unlisten();
  host.deliver("tray", "relaunch");
  expect(received).toEqual(["settings"]);
});

test("an aborted host request keeps its AbortError", async () => {
  const host = installFakeHost();
  host.global.http.fetch = async () => {
    throw new DOMException("The operation was aborted.", "AbortError");
  };
  await expect(httpFetch(`${SERVICE_ROOT}/api/v1/me`)).rejects.toMatchObject({ name: "AbortError" });
});

test("the service root defaults to the local development service", () => {
  expect(SERVICE_ROOT).toBe(process.env.PARSOLET_SERVICE_ROOT || "http://127.0.0.1:3100/parsolet");
});

describe("command wrappers", () => {
  test.each<[string, () => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ["token save", () => tokenStore.save(null), "token_set", { token: null }],
    ["cache read", () => cacheCommands.read("sentences", "ab"), "cache_read", { kind: "sentences", key: "ab" }],
    ["cache write", () => cacheCommands.write("selections", "ab", "{}"), "cache_write", { kind: "selections", key: "ab", json: "{}" }],
    ["cache keys", () => cacheCommands.keys("sentences"), "cache_keys", { kind: "sentences" }],
    ["cache list", () => cacheCommands.list("selections"), "cache_list", { kind: "selections" }],
    ["cache stats", () => cacheCommands.stats(), "cache_stats", undefined],
    ["cache remove", () => cacheCommands.remove("selections", "ab"), "cache_delete", { kind: "selections", key: "ab" }],
    ["cache clear", () => cacheCommands.clear(), "cache_clear", undefined],
    ["panel show", () => panelCommands.show(3), "panel_show", { generation: 3 }],
    ["panel hide", () => panelCommands.hide(3), "panel_hide", { generation: 3 }],
    ["panel pin", () => panelCommands.setPinned(true, 3), "panel_set_pinned", { pinned: true, generation: 3 }],
    ["panel resize", () => panelCommands.resize(212), "panel_resize", { height: 212 }],
    ["open login", () => openLogin(), "open_login", undefined],
    ["open settings", () => openSettings(), "open_settings", { pane: null }],
    ["open recharge", () => openRecharge(), "open_recharge", undefined],
    ["close window", () => closeWindow(), "close_window", undefined],
    ["account menu", () => setAccountMenu("未登录 · 登录后即可分析", "登录…"), "set_account_menu", { line: "未登录 · 登录后即可分析", action: "登录…" }],
    ["show trigger", () => triggerShow(7), "trigger_show", { id: 7 }],
    ["selection switch", () => selectionSetEnabled(false), "selection_set_enabled", { enabled: false }],
    ["identity", () => deviceInfo(), "device_info", undefined],
  ])("%s sends %s", async (_name, call, cmd, args) => {
    const host = installFakeHost();
    await call();
    expect(host.invoked).toEqual([{ cmd, args }]);
  });

  test("the token store reads a non-text answer as no token", async () => {
    const host = installFakeHost();
    host.answers.token_get = () => 42;
    await expect(tokenStore.load()).resolves.toBeNull();
    host.answers.token_get = () => "tok";
    await expect(tokenStore.load()).resolves.toBe("tok");
  });

  test("a panel call is the event le-call to the panel window", async () => {
    const host = installFakeHost();
    await panelCommands.call("setBilling", [{ charged: null, balance: 1, cached: false, local: false }]);
    await panelCommands.ping();
    expect(host.emitted).toEqual([
      { to: "panel", name: "le-call", payload: { fn: "setBilling", args: [{ charged: null, balance: 1, cached: false, local: false }] } },
      { to: "panel", name: "le-ping", payload: null },
    ]);
  });

  test("requestAccountRefresh asks the main page, and a failure is one console line", async () => {
    const host = installFakeHost();
    await requestAccountRefresh();
    expect(host.emitted).toEqual([{ to: "main", name: "account-refresh", payload: null }]);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    removeHost();
    await requestAccountRefresh();
    expect(error.mock.calls).toEqual([["Parsolet: cannot request account refresh:", "Parsolet host is not available"]]);
  });

  test("the event names", () => {
    expect(EVENTS).toEqual({
      signedIn: "signed-in",
      account: "account",
      tray: "tray",
      le: "le",
      accountRequest: "account-request",
      accountRefresh: "account-refresh",
      signOut: "sign-out",
      selectionGesture: "selection-gesture",
      triggerClicked: "trigger-clicked",
      triggerFailed: "trigger-failed",
      panelHidden: "panel-hidden",
      settings: "settings",
      tokenNotSaved: "token-not-saved",
    });
  });
});

import { afterEach, describe, expect, test } from "vitest";
import {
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

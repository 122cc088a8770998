import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeHost, removeHost, settle, type FakeHost } from "./fake-host";

let host: FakeHost;

beforeEach(() => {
  vi.resetModules();
  host = installFakeHost();
});
afterEach(removeHost);

async function startMainPage(): Promise<void> {
  await import("../main/main");
  await settle();
}

test("subscribes to the tray before reading the token, and signed out opens the login window", async () => {
  await startMainPage();
  host.deliver("tray", "relaunch");
  host.deliver("tray", "settings");
  await settle();
  expect(host.calls).toEqual(["listen:tray", "token_get", "open_login", "open_settings"]);
  expect(host.invoked.at(-1)).toEqual({ cmd: "open_settings", args: { pane: null } });
});

test.each([
  ["token_get", undefined, ["Parsolet: token read failed:", "secret service unavailable"]],
  ["open_login", "account-action", ["Parsolet: open_login failed:", "secret service unavailable"]],
])("a failing %s writes one console line", async (cmd, trayPayload, line) => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  host.answers[cmd] = () => {
    throw new Error("secret service unavailable");
  };
  await startMainPage();
  if (trayPayload) host.deliver("tray", trayPayload);
  await settle();
  expect(error.mock.calls).toEqual([line]);
});

test("analyze-clipboard reads the clipboard and opens no window", async () => {
  host.global.clipboard.readText = vi.fn(async () => "  The cat sat.  ");
  await startMainPage();
  host.deliver("tray", "analyze-clipboard");
  await settle();
  expect(host.global.clipboard.readText).toHaveBeenCalledTimes(1);
  expect(host.calls).toEqual(["listen:tray", "token_get"]);
});

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeHost, panelCalls, removeHost, settle, useInstantDigest, type FakeHost } from "./fake-host";

const DEVICE = { os: "linux", arch: "x86_64", version: "1.0.1", deviceId: "ab".repeat(32) };
const ACCOUNT = { email: "a@b.c", credits: 9612, costRange: null };

let host: FakeHost;

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  host = installFakeHost();
  host.useMemoryCache();
  useInstantDigest();
  host.answers.device_info = () => DEVICE;
});
afterEach(removeHost);

async function startMainPage(): Promise<void> {
  await import("../main/main");
  await settle();
}

/** Starts signed in: the stored token's `me` answers the account. */
async function startSignedIn(): Promise<void> {
  host.answers.token_get = () => "stored";
  host.server = (request) => (request.path === "me" ? { status: 200, body: { data: ACCOUNT } } : undefined);
  await startMainPage();
}

function commandsAfterStart(): string[] {
  return host.calls.slice(host.calls.lastIndexOf("set_account_menu") + 1);
}

test("start-up runs in the stated order", async () => {
  localStorage.setItem("selectionEnabled", "false");
  await startMainPage();
  expect(host.calls).toEqual([
    "device_info",
    "selection_set_enabled",
    "listen:settings",
    "listen:le",
    "emitTo:panel:le-ping",
    "listen:panel-hidden",
    "listen:account-request",
    "listen:account-refresh",
    "listen:sign-out",
    "listen:signed-in",
    "listen:selection-gesture",
    "listen:trigger-clicked",
    "listen:trigger-failed",
    "listen:tray",
    "token_get",
    "set_account_menu",
  ]);
  expect(host.invoked.find((call) => call.cmd === "selection_set_enabled")?.args).toEqual({ enabled: false });
  expect(host.invoked.at(-1)?.args).toEqual({ line: "未登录 · 登录后即可分析", action: "登录…" });
});

test("a stored session is restored: the account is broadcast and the tray line set", async () => {
  await startSignedIn();
  expect(host.requests[0].headers).toMatchObject({ Authorization: "Bearer stored", "User-Agent": "Parsolet/1.0.1 (linux x86_64)" });
  expect(host.emitted.filter((event) => event.name === "account")).toEqual([{ to: null, name: "account", payload: ACCOUNT }]);
  expect(host.invoked.filter((call) => call.cmd === "set_account_menu").map((call) => call.args)).toEqual([
    { line: "a@b.c · 余额 96.12 积分", action: "充值…" },
    { line: "a@b.c · 余额 96.12 积分", action: "充值…" },
  ]);
});

describe("account events", () => {
  test("account-request broadcasts the current account", async () => {
    await startSignedIn();
    host.emitted.length = 0;
    host.deliver("account-request", null);
    await settle();
    expect(host.emitted).toEqual([{ to: null, name: "account", payload: ACCOUNT }]);
  });

  test("account-refresh asks for me again", async () => {
    await startSignedIn();
    host.deliver("account-refresh", null);
    await settle();
    expect(host.requests.filter((request) => request.path === "me")).toHaveLength(2);
  });

  test("sign-out clears the session, broadcasts null and tells the service", async () => {
    await startSignedIn();
    host.emitted.length = 0;
    host.deliver("sign-out", null);
    await settle();
    expect(host.emitted).toEqual([{ to: null, name: "account", payload: null }]);
    expect(host.requests.at(-1)?.path).toBe("auth/logout");
    expect(host.invoked.filter((call) => call.cmd === "token_set").at(-1)?.args).toEqual({ token: null });
  });

  test("signed-in starts the session and analyses the selection waiting at the login gate", async () => {
    await startMainPage();
    host.deliver("trigger-clicked", { text: "The cat sat." });
    await settle();
    expect(panelCalls(host)).toEqual([]);
    host.deliver("le", { type: "ready" });
    await settle();
    expect(panelCalls(host)).toMatchObject([["setState", { mode: "gate", gate: { kind: "login", text: "The cat sat." } }]]);
    host.deliver("signed-in", { token: "new", account: ACCOUNT, signupBonus: 500, signupBonusSkipped: null });
    await settle();
    expect(host.invoked.filter((call) => call.cmd === "token_set").at(-1)?.args).toEqual({ token: "new" });
    expect(host.requests.at(-1)).toMatchObject({ path: "text/prepare", json: { text: "The cat sat." } });
  });

  test.each<[string, string | null, string | null]>([
    ["saved", null, null],
    ["no keeper", "no secret keeper is available (no D-Bus session bus): Could not connect", "no-keeper"],
    ["a silent keeper", "the secret keeper did not answer within 5 s (the Secret Service may be locked)", "no-answer"],
    ["another failure", "Object does not exist at path /org/freedesktop/secrets/collection/login", "failed"],
  ])("a sign-in whose token is %s tells the login window why it was not kept", async (_, failure, reason) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await startMainPage();
    host.answers.token_set = () => {
      if (failure !== null) throw new Error(failure);
      return null;
    };
    host.deliver("signed-in", { token: "new", account: ACCOUNT, signupBonus: 0, signupBonusSkipped: null });
    await settle();
    const told = host.emitted.filter((event) => event.name === "token-not-saved");
    expect(told).toEqual(reason === null ? [] : [{ to: "login", name: "token-not-saved", payload: reason }]);
    expect(host.emitted.filter((event) => event.name === "account").at(-1)?.payload).toEqual(ACCOUNT);
  });

  test("a malformed signed-in payload is ignored", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await startMainPage();
    host.deliver("signed-in", { token: "", account: ACCOUNT });
    host.deliver("signed-in", { token: "t", account: { email: "x" } });
    await settle();
    expect(commandsAfterStart()).toEqual([]);
  });
});

describe("selection gates", () => {
  test.each<[string, boolean, unknown, boolean]>([
    ["English text", true, { id: 4, text: "The cat sat." }, true],
    ["text null, with no English test", true, { id: 4, text: null }, true],
    ["non-English text", true, { id: 4, text: "你好 world" }, false],
    ["selection switched off", false, { id: 4, text: "The cat sat." }, false],
    ["a negative id", true, { id: -1, text: null }, false],
  ])("a gesture with %s shows the trigger: %s", async (_name, enabled, payload, shown) => {
    localStorage.setItem("selectionEnabled", String(enabled));
    await startMainPage();
    host.deliver("selection-gesture", payload);
    await settle();
    expect(commandsAfterStart()).toEqual(shown ? ["trigger_show"] : []);
    if (shown) expect(host.invoked.at(-1)?.args).toEqual({ id: 4 });
  });

  test.each<[string, boolean, unknown, boolean]>([
    ["English text", true, { text: "The cat sat." }, true],
    ["empty text", true, { text: "" }, false],
    ["non-English text", true, { text: "Hello 世界" }, false],
    ["selection switched off", false, { text: "The cat sat." }, false],
  ])("a trigger click with %s analyses: %s", async (_name, enabled, payload, analysed) => {
    localStorage.setItem("selectionEnabled", String(enabled));
    await startMainPage();
    host.deliver("trigger-clicked", payload);
    await settle();
    expect(commandsAfterStart()).toEqual(analysed ? ["panel_set_pinned", "panel_show"] : []);
  });

  test.each<[string, boolean, unknown, boolean]>([
    ["a message", true, "没有读到选中的文字。", true],
    ["an empty message", true, "", false],
    ["selection switched off", false, "没有读到选中的文字。", false],
  ])("a trigger failure with %s shows the gate: %s", async (_name, enabled, payload, shown) => {
    localStorage.setItem("selectionEnabled", String(enabled));
    await startMainPage();
    host.deliver("le", { type: "ready" });
    host.deliver("trigger-failed", payload);
    await settle();
    expect(panelCalls(host)).toEqual(shown ? [["setState", expect.objectContaining({ gate: { kind: "other", message: payload, retry: false } })]] : []);
  });

  test("a settings event switches selection and the label language from the next state on", async () => {
    await startMainPage();
    host.deliver("le", { type: "ready" });
    host.deliver("settings", { labelLanguage: "zh", selectionEnabled: true });
    host.deliver("trigger-clicked", { text: "The cat sat." });
    host.deliver("settings", { labelLanguage: "en", selectionEnabled: false });
    host.deliver("selection-gesture", { id: 1, text: null });
    await settle();
    expect(panelCalls(host)).toMatchObject([["setState", { label_lang: "zh" }]]);
    expect(host.invoked.filter((call) => call.cmd === "selection_set_enabled").map((call) => call.args)).toEqual([
      { enabled: true },
      { enabled: true },
      { enabled: false },
    ]);
    expect(host.calls).not.toContain("trigger_show");
  });
});

describe("panel", () => {
  test("calls wait for the panel's ready; a stale panel-hidden changes nothing", async () => {
    await startMainPage();
    host.deliver("trigger-clicked", { text: "First." });
    host.deliver("trigger-clicked", { text: "Second." });
    await settle();
    host.deliver("panel-hidden", 1);
    host.deliver("le", { type: "ready" });
    await settle();
    expect(panelCalls(host)).toMatchObject([["setState", { gate: { text: "Second." } }]]);
    host.deliver("le", { type: "close" });
    await settle();
    expect(host.invoked.at(-1)).toEqual({ cmd: "panel_hide", args: { generation: 2 } });
  });

  test("panel-hidden for the current showing dismisses the selection", async () => {
    await startSignedIn();
    host.deliver("trigger-clicked", { text: "The cat sat." });
    await settle();
    const prepare = host.requests.at(-1)!;
    host.deliver("panel-hidden", 1);
    await settle();
    expect(prepare.aborted).toBe(true);
  });
});

describe("tray", () => {
  test.each<[string, boolean, { cmd: string; args: unknown }]>([
    ["account-action", false, { cmd: "open_login", args: undefined }],
    ["account-action", true, { cmd: "open_recharge", args: undefined }],
    ["relaunch", false, { cmd: "open_login", args: undefined }],
    ["relaunch", true, { cmd: "open_settings", args: { pane: "account" } }],
    ["settings", false, { cmd: "open_settings", args: { pane: null } }],
  ])("%s, signed in %s", async (payload, signedIn, command) => {
    if (signedIn) await startSignedIn();
    else await startMainPage();
    host.deliver("tray", payload);
    await settle();
    expect(host.invoked.at(-1)).toEqual(command);
  });

  test.each<[string, string | null | Error, boolean]>([
    ["English text, trimmed", "\u3000 The cat sat. \n", true],
    ["non-English text", "你好世界 ok", false],
    ["an empty clipboard", null, false],
    ["a failing read", new Error("no clipboard"), false],
  ])("analyze-clipboard with %s analyses: %s", async (_name, clipboard, analysed) => {
    host.global.clipboard.readText = vi.fn(async () => {
      if (clipboard instanceof Error) throw clipboard;
      return clipboard;
    });
    await startMainPage();
    host.deliver("le", { type: "ready" });
    host.deliver("tray", "analyze-clipboard");
    await settle();
    expect(panelCalls(host)).toEqual(analysed ? [["setState", expect.objectContaining({ gate: { kind: "login", text: "The cat sat." } })]] : []);
  });

  test("a failing window command writes one console line", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.answers.open_login = () => {
      throw new Error("command `open_login` is not available in this version");
    };
    await startMainPage();
    host.deliver("tray", "account-action");
    await settle();
    expect(error.mock.calls).toEqual([["Parsolet: open_login failed:", "command `open_login` is not available in this version"]]);
  });
});

test("a host without the commands yet still starts: failures are console lines", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  for (const cmd of ["device_info", "selection_set_enabled", "token_get", "set_account_menu"]) {
    host.answers[cmd] = () => {
      throw new Error(`command \`${cmd}\` is not available in this version`);
    };
  }
  await startMainPage();
  expect(host.calls.at(-1)).toBe("set_account_menu");
  expect(error.mock.calls.map(([line]) => line)).toEqual(["Parsolet: selection_set_enabled failed:", "Parsolet: set_account_menu failed:"]);
});

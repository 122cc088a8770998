import { expect, test } from "vitest";
import { trayAction } from "../main/tray";

test.each([
  ["relaunch", false, { kind: "command", cmd: "open_login" }],
  ["relaunch", true, { kind: "command", cmd: "open_settings", args: { pane: "account" } }],
  ["account-action", false, { kind: "command", cmd: "open_login" }],
  ["account-action", true, { kind: "command", cmd: "open_recharge" }],
  ["settings", false, { kind: "command", cmd: "open_settings", args: { pane: null } }],
  ["settings", true, { kind: "command", cmd: "open_settings", args: { pane: null } }],
  ["analyze-clipboard", false, { kind: "analyze-clipboard" }],
  ["analyze-clipboard", true, { kind: "analyze-clipboard" }],
  ["quit", true, null],
  [null, false, null],
])("tray %j, signed in %s", (payload, signedIn, expected) => {
  expect(trayAction(payload, signedIn)).toStrictEqual(expected);
});

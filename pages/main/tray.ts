// What the main page does for each `tray` payload. A pure decision, so the table can be tested
// without a host; main.ts carries it out.

export type TrayAction =
  | { kind: "command"; cmd: "open_login" | "open_recharge" | "open_settings"; args?: Record<string, unknown> }
  | { kind: "analyze-clipboard" };

/** `signedIn` means the account record is known, not merely a token. Unknown payloads do nothing. */
export function trayAction(payload: unknown, signedIn: boolean): TrayAction | null {
  switch (payload) {
    case "relaunch":
      return signedIn
        ? { kind: "command", cmd: "open_settings", args: { pane: "account" } }
        : { kind: "command", cmd: "open_login" };
    case "account-action":
      return { kind: "command", cmd: signedIn ? "open_recharge" : "open_login" };
    case "settings":
      return { kind: "command", cmd: "open_settings", args: { pane: null } };
    case "analyze-clipboard":
      return { kind: "analyze-clipboard" };
    default:
      return null;
  }
}

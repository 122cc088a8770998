// The hidden main page: the one controller of the program's pages. It is never shown.

import { errorMessage, invoke, listen, readClipboardText, type Account } from "../platform";
import { trayAction } from "./tray";

// Null until the session is restored from the stored token and the service confirms it.
let account: Account | null = null;

function logFailure(what: string, reason: unknown): void {
  console.error(`Parsolet: ${what}:`, errorMessage(reason));
}

async function analyzeClipboard(): Promise<void> {
  const text = ((await readClipboardText()) ?? "").trim();
  if (text === "") return;
  // The analysis controller takes the text from here.
}

async function onTray(payload: unknown): Promise<void> {
  const action = trayAction(payload, account !== null);
  if (action === null) return;
  try {
    if (action.kind === "analyze-clipboard") await analyzeClipboard();
    else await invoke(action.cmd, action.args);
  } catch (reason) {
    logFailure(action.kind === "command" ? `${action.cmd} failed` : "cannot read the clipboard", reason);
  }
}

async function start(): Promise<void> {
  try {
    await listen("tray", (payload) => void onTray(payload));
  } catch (reason) {
    logFailure("cannot subscribe to tray", reason);
  }
  try {
    // The account session takes the token from here once it exists.
    await invoke<string | null>("token_get");
  } catch (reason) {
    logFailure("token read failed", reason);
  }
}

void start();

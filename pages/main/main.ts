// The hidden main page: the controller of the program's pages. It is never shown.
//
// Start-up wires everything in a fixed order; each listener is in place before the next step runs,
// and events that arrive before their listener exists are not seen.

import {
  broadcastAccount,
  createAPIClient,
  decodeAccount,
  emitTo,
  errorMessage,
  EVENTS,
  invoke,
  listen,
  openLogin,
  openRecharge,
  panelCommands,
  readClipboardText,
  selectionSetEnabled,
  setAccountMenu,
  tokenNotSavedReason,
  tokenStore,
  triggerShow,
  type Account,
  type AuthResult,
  type Settings,
} from "../platform";
import { ResultCache, SettingsStore } from "../platform/store";
import { accountMenuText, AccountSession } from "./account";
import { AnalysisController } from "./controller";
import { PanelProxy } from "./panel";
import { isEnglishText, trimWhiteSpace } from "./text";
import { trayAction } from "./tray";

function logFailure(what: string, reason: unknown): void {
  console.error(`Parsolet: ${what}:`, errorMessage(reason));
}

function run(what: string, pending: Promise<unknown>): void {
  pending.catch((reason: unknown) => logFailure(`${what} failed`, reason));
}

function showAccountLine(account: Account | null): void {
  const { line, action } = accountMenuText(account);
  run("set_account_menu", setAccountMenu(line, action));
}

async function subscribe(name: string, handler: (payload: unknown) => void): Promise<void> {
  try {
    await listen(name, handler);
  } catch (reason) {
    logFailure(`cannot subscribe to ${name}`, reason);
  }
}

export async function startMainPage(): Promise<void> {
  // 1–2. The service client (which asks the host for device_info), the sessions and the controller.
  const api = await createAPIClient();
  const auth = new AccountSession(api, tokenStore);
  const panel = new PanelProxy();
  const controller = new AnalysisController(auth, new ResultCache(), panel, {
    login: openLogin,
    recharge: openRecharge,
  });

  // 3. The settings as stored; the host's selection capture follows them.
  const settingsStore = new SettingsStore();
  let settings: Settings = settingsStore.loadSettings();
  try {
    await selectionSetEnabled(settings.selectionEnabled);
  } catch (reason) {
    logFailure("selection_set_enabled failed", reason);
  }
  controller.labelLang = settings.labelLanguage;

  // 4. Settings changed in the settings window.
  try {
    await settingsStore.onSettings((next) => {
      settings = next;
      controller.labelLang = next.labelLanguage;
      run("selection_set_enabled", selectionSetEnabled(next.selectionEnabled));
    });
  } catch (reason) {
    logFailure("cannot subscribe to settings", reason);
  }

  // 5. Every account change reaches every window and the tray.
  auth.onChange((account) => {
    run("account broadcast", broadcastAccount(account));
    showAccountLine(account);
  });

  // 6. Panel messages; a panel page that said `ready` before this listener existed says it again.
  await subscribe(EVENTS.le, (message) => {
    if (typeof message === "object" && message !== null && (message as { type?: unknown }).type === "ready") {
      panel.markReady();
    }
    controller.handle(message);
  });
  run("le-ping", panelCommands.ping());

  // 7. The host's and the other pages' events, in this order.
  await subscribe(EVENTS.panelHidden, (generation) => {
    if (typeof generation === "number" && panel.markHidden(generation)) controller.dismissed();
  });
  await subscribe(EVENTS.accountRequest, () => run("account broadcast", broadcastAccount(auth.account)));
  await subscribe(EVENTS.accountRefresh, () => void auth.refresh());
  await subscribe(EVENTS.signOut, () => void auth.signOut());
  await subscribe(EVENTS.signedIn, (payload) => {
    const result = authResultFrom(payload);
    if (result === null) {
      console.error("Parsolet: ignoring a malformed sign-in");
      return;
    }
    void auth.signIn(result).then((notSaved) => {
      controller.signedIn();
      // The login window that handed the session over tells the user it will not outlive the program.
      if (notSaved !== null) {
        run("token-not-saved", emitTo("login", EVENTS.tokenNotSaved, tokenNotSavedReason(notSaved)));
      }
    });
  });
  await subscribe(EVENTS.selectionGesture, (payload) => {
    if (!settings.selectionEnabled || typeof payload !== "object" || payload === null) return;
    const { id, text } = payload as { id?: unknown; text?: unknown };
    if (typeof id !== "number" || !Number.isInteger(id) || id < 0) return;
    if (typeof text === "string" && !isEnglishText(text)) return;
    run("trigger_show", triggerShow(id));
  });
  await subscribe(EVENTS.triggerClicked, (payload) => {
    if (!settings.selectionEnabled || typeof payload !== "object" || payload === null) return;
    const text = (payload as { text?: unknown }).text;
    if (typeof text === "string" && text !== "" && isEnglishText(text)) controller.analyze(text);
  });
  await subscribe(EVENTS.triggerFailed, (payload) => {
    if (settings.selectionEnabled && typeof payload === "string" && payload !== "") controller.selectionFailed(payload);
  });
  await subscribe(EVENTS.tray, (payload) => {
    const action = trayAction(payload, auth.account !== null);
    if (action === null) return;
    if (action.kind === "command") {
      run(action.cmd, invoke(action.cmd, action.args));
      return;
    }
    void readClipboardText()
      .catch(() => null)
      .then((clipboard) => {
        const text = trimWhiteSpace(clipboard ?? "");
        if (text !== "" && isEnglishText(text)) controller.analyze(text);
      });
  });

  // 8. The stored session, then the tray line from whatever it gave.
  await auth.restore();
  showAccountLine(auth.account);
}

/** The sign-in answer that the login page sends; null when it is not one. */
function authResultFrom(payload: unknown): AuthResult | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { token, account, signupBonus, signupBonusSkipped } = payload as Record<string, unknown>;
  if (typeof token !== "string" || token === "") return null;
  try {
    return {
      token,
      account: decodeAccount(account),
      signupBonus: typeof signupBonus === "number" ? signupBonus : 0,
      signupBonusSkipped: (signupBonusSkipped ?? null) as AuthResult["signupBonusSkipped"],
    };
  } catch {
    return null;
  }
}

void startMainPage().catch((reason: unknown) => logFailure("main page start-up failed", reason));

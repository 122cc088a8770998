// Thin wrappers of the host commands that pages use, and the table of event names.

import { emit, emitTo, errorMessage, invoke } from "./bridge";
import type { PanelBilling, PanelItem, PanelState } from "./records";

/** Event names by key. */
export const EVENTS = {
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
} as const;

/** The session token in the host's credential store. */
export interface TokenStore {
  load(): Promise<string | null>;
  save(token: string | null): Promise<void>;
}

export const tokenStore: TokenStore = {
  async load() {
    const token = await invoke("token_get");
    return typeof token === "string" ? token : null;
  },
  async save(token) {
    await invoke("token_set", { token });
  },
};

/**
 * Why the token could not be kept, as the login window tells the user: there is no secret keeper
 * (Secret Service) on this computer, it did not answer in time (locked at its unlock prompt, or hung),
 * or it failed otherwise.
 */
export type TokenNotSavedReason = "no-keeper" | "no-answer" | "failed";

// How the host's credential store errors begin for the first two reasons; the rest of a text is detail.
const NO_KEEPER_TEXT = "no secret keeper is available";
const KEEPER_SILENT_TEXT = "the secret keeper did not answer";

/** The reason behind a failed `token_set`, from the host's error text. */
export function tokenNotSavedReason(errorText: string): TokenNotSavedReason {
  if (errorText.startsWith(NO_KEEPER_TEXT)) return "no-keeper";
  if (errorText.startsWith(KEEPER_SILENT_TEXT)) return "no-answer";
  return "failed";
}

export type CacheKind = "sentences" | "selections";

export interface CacheStats {
  sentences: number;
  bytes: number;
}

/** The host's analysis cache: entries are JSON texts under 64-digit hex keys, by kind. */
export interface CacheCommands {
  read(kind: CacheKind, key: string): Promise<string | null>;
  write(kind: CacheKind, key: string, json: string): Promise<void>;
  keys(kind: CacheKind): Promise<string[]>;
  list(kind: CacheKind): Promise<string[]>;
  stats(): Promise<CacheStats>;
  remove(kind: CacheKind, key: string): Promise<void>;
  clear(): Promise<void>;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((element): element is string => typeof element === "string") : [];
}

export const cacheCommands: CacheCommands = {
  async read(kind, key) {
    const json = await invoke("cache_read", { kind, key });
    return typeof json === "string" ? json : null;
  },
  async write(kind, key, json) {
    await invoke("cache_write", { kind, key, json });
  },
  async keys(kind) {
    return texts(await invoke("cache_keys", { kind }));
  },
  async list(kind) {
    return texts(await invoke("cache_list", { kind }));
  },
  stats: () => invoke<CacheStats>("cache_stats"),
  async remove(kind, key) {
    await invoke("cache_delete", { kind, key });
  },
  async clear() {
    await invoke("cache_clear");
  },
};

/** What the main page asks of the host for the panel window and the panel page in it. */
export interface PanelCommands {
  show(generation: number): Promise<void>;
  hide(generation: number): Promise<void>;
  setPinned(pinned: boolean, generation: number): Promise<void>;
  resize(height: number): Promise<void>;
  /** Calls `LE[fn](...args)` in the panel page (event `le-call` to the window `panel`). */
  call(fn: PanelFunction, args: unknown[]): Promise<void>;
  /** Asks a panel page that is already set up to say `ready` again. */
  ping(): Promise<void>;
}

export type PanelFunction = "setState" | "updateItem" | "setBilling";
export type PanelCallArgs = [PanelState] | [number, PanelItem] | [PanelBilling];

export const panelCommands: PanelCommands = {
  async show(generation) {
    await invoke("panel_show", { generation });
  },
  async hide(generation) {
    await invoke("panel_hide", { generation });
  },
  async setPinned(pinned, generation) {
    await invoke("panel_set_pinned", { pinned, generation });
  },
  async resize(height) {
    await invoke("panel_resize", { height });
  },
  call: (fn, args) => emitTo("panel", "le-call", { fn, args }),
  ping: () => emitTo("panel", "le-ping", null),
};

export async function openLogin(): Promise<void> {
  await invoke("open_login");
}

/** `pane` null lets the host choose the account pane. */
export async function openSettings(pane: string | null = null): Promise<void> {
  await invoke("open_settings", { pane });
}

export async function openRecharge(): Promise<void> {
  await invoke("open_recharge");
}

/** Closes the calling page's own window. */
export async function closeWindow(): Promise<void> {
  await invoke("close_window");
}

/** The tray's account line and the text of its action item. */
export async function setAccountMenu(line: string, action: string): Promise<void> {
  await invoke("set_account_menu", { line, action });
}

export async function triggerShow(id: number): Promise<void> {
  await invoke("trigger_show", { id });
}

export async function selectionSetEnabled(enabled: boolean): Promise<void> {
  await invoke("selection_set_enabled", { enabled });
}

/** The host's answer to `device_info`, unchecked. */
export function deviceInfo(): Promise<unknown> {
  return invoke("device_info");
}

/** Asks the main page to fetch the account again; a failure to ask only writes a console line. */
export async function requestAccountRefresh(): Promise<void> {
  try {
    await emitTo("main", EVENTS.accountRefresh, null);
  } catch (reason) {
    console.error("Parsolet: cannot request account refresh:", errorMessage(reason));
  }
}

/** Broadcasts the account (null when signed out) to every page. */
export function broadcastAccount(account: unknown): Promise<void> {
  return emit(EVENTS.account, account);
}

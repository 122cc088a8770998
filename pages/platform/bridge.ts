// The one place that reads `window.__PARSOLET__`. Every wrapper here returns a promise and never
// throws synchronously, so a page opened outside the host (a plain browser, a test without a fake)
// sees ordinary rejections.

import type { HostHttpInit, HostHttpResponse, ParsoletGlobal } from "./host";

export const HOST_UNAVAILABLE = "Parsolet host is not available";

/** The text of any rejection reason, for console lines and messages. */
export function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  return String(reason);
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(errorMessage(reason));
}

// Looked up on every call rather than once, so that a page (or a test) sees the global it has now.
async function withHost<T>(use: (host: ParsoletGlobal) => Promise<T>): Promise<T> {
  const host = typeof window === "undefined" ? undefined : window.__PARSOLET__;
  if (!host) throw new Error(HOST_UNAVAILABLE);
  try {
    return await use(host);
  } catch (reason) {
    throw asError(reason);
  }
}

/** Runs a host command; the rejection's message is the host's error text. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return withHost((host) => host.invoke(cmd, args) as Promise<T>);
}

/** Subscribes to a host or page event; resolves to the function that unsubscribes. */
export function listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<() => void> {
  return withHost((host) => host.event.listen(name, (payload) => handler(payload as T)));
}

/** Broadcasts an event to every page that listens. */
export function emit(name: string, payload?: unknown): Promise<void> {
  return withHost((host) => host.event.emit(name, payload));
}

/** Sends an event to the pages of the window with this label. */
export function emitTo(label: string, name: string, payload?: unknown): Promise<void> {
  return withHost((host) => host.event.emitTo(label, name, payload));
}

export function getVersion(): Promise<string> {
  return withHost((host) => host.app.getVersion());
}

/** The clipboard's text, or null when it holds none. */
export function readClipboardText(): Promise<string | null> {
  return withHost((host) => host.clipboard.readText());
}

/**
 * An HTTP request performed by the host (and admitted only inside its HTTP scope). An aborted
 * signal rejects with the host's AbortError as it stands, so callers can tell it from a failure.
 */
export function httpFetch(url: string, init?: HostHttpInit): Promise<HostHttpResponse> {
  return withHost((host) => host.http.fetch(url, init));
}

/** Opens an address in the user's default browser (inside the host's opener scope). */
export function openUrl(url: string): Promise<void> {
  return withHost((host) => host.opener.openUrl(url));
}

export function setWindowTitle(title: string): Promise<void> {
  return withHost((host) => host.window.setTitle(title));
}

/** Called with true when this page's window gains the focus and false when it loses it. */
export function onWindowFocusChanged(handler: (focused: boolean) => void): Promise<() => void> {
  return withHost((host) => host.window.onFocusChanged(handler));
}

// The object the host injects as `window.__PARSOLET__` into every page of its own origin, before any
// page script runs. Only this folder reads it; every other page module goes through ./index.ts.

export interface HostHttpInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  /** The host gives up after this long; it applies its own limit when absent. */
  timeoutMs?: number;
  /** Aborting rejects the request with a DOMException named "AbortError". */
  signal?: AbortSignal;
}

export interface HostHttpResponse {
  status: number;
  /** Header name and value pairs in the order received; names may repeat. */
  headers: [string, string][];
  body: string;
}

export interface ParsoletGlobal {
  /** Runs a host command; rejects with an Error whose message is the host's error text. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  event: {
    /** Resolves to the function that removes this handler. */
    listen(name: string, handler: (payload: unknown) => void): Promise<() => void>;
    /** Broadcast to every page that listens. */
    emit(name: string, payload?: unknown): Promise<void>;
    /** To the pages of the window with this label. */
    emitTo(label: string, name: string, payload?: unknown): Promise<void>;
  };
  window: {
    label: string;
    setTitle(title: string): Promise<void>;
    onFocusChanged(handler: (focused: boolean) => void): Promise<() => void>;
  };
  app: {
    getVersion(): Promise<string>;
    getName(): Promise<string>;
    getIdentifier(): Promise<string>;
  };
  clipboard: {
    readText(): Promise<string | null>;
  };
  http: {
    /** Rejects on a scope refusal or a network failure, and with an AbortError when the signal aborts. */
    fetch(url: string, init?: HostHttpInit): Promise<HostHttpResponse>;
  };
  opener: {
    openUrl(url: string): Promise<void>;
  };
}

declare global {
  interface Window {
    __PARSOLET__?: ParsoletGlobal;
  }
}

// A stand-in for the host's page global: records every command and event, keeps an in-page event
// bus, holds HTTP requests until a test (or its `server`) answers them, and can keep a cache in memory.

import { createHash } from "node:crypto";
import { vi } from "vitest";
import type { HostHttpInit, HostHttpResponse, ParsoletGlobal } from "../platform/host";

/** One request handed to the host's HTTP facility. */
export interface FakeRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  /** The body as parsed JSON (undefined when none was sent). */
  json: unknown;
  /** The path below the API base, with its query: "me", "estimate?chars=3". */
  path: string;
  aborted: boolean;
  settled: boolean;
  respond(status: number, body: unknown, headers?: [string, string][]): void;
  /** Answers 200 with the envelope `{data}`. */
  ok(data: unknown): void;
  fail(error: unknown): void;
}

/** What a server answers for a request: a status with a body (objects are sent as JSON) and headers. */
export type FakeAnswer = { status: number; body: unknown; headers?: [string, string][] };

export interface FakeHost {
  global: ParsoletGlobal;
  /** Every host call in order: commands by name, other calls as "listen:<event>", "emitTo:<label>:<event>". */
  calls: string[];
  invoked: { cmd: string; args: Record<string, unknown> | undefined }[];
  /** Events sent by the page: `to` is null for a broadcast. */
  emitted: { to: string | null; name: string; payload: unknown }[];
  /** Delivers an event to this page's listeners, as the host's bus does. */
  deliver(name: string, payload: unknown): void;
  /** What a command answers; absent commands answer null. A function's throw becomes the rejection. */
  answers: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
  /** Every HTTP request in the order sent. */
  requests: FakeRequest[];
  /** Answers each request as it arrives; a request it answers with undefined stays open. */
  server: ((request: FakeRequest) => FakeAnswer | undefined) | null;
  /** The entries of the in-memory cache, by "kind/key" (after `useMemoryCache`). */
  cache: Map<string, string>;
  /** Serves the cache commands from `cache`. */
  useMemoryCache(): void;
}

const API_PREFIX = /^.*?\/api\/v1\//;

function abortReason(signal: AbortSignal): unknown {
  return signal.reason !== undefined ? signal.reason : new DOMException("The operation was aborted.", "AbortError");
}

export function installFakeHost(): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  function fetch(url: string, init: HostHttpInit = {}): Promise<HostHttpResponse> {
    const signal = init.signal;
    if (signal?.aborted) return Promise.reject(abortReason(signal));
    return new Promise((resolve, reject) => {
      const settle = (outcome: () => void) => {
        if (request.settled) return;
        request.settled = true;
        outcome();
      };
      const request: FakeRequest = {
        url,
        method: init.method ?? "GET",
        headers: init.headers ?? {},
        json: init.body === undefined ? undefined : JSON.parse(init.body),
        path: url.replace(API_PREFIX, ""),
        aborted: false,
        settled: false,
        respond(status, body, headers = []) {
          const text = typeof body === "string" ? body : JSON.stringify(body);
          settle(() => resolve({ status, headers, body: text }));
        },
        ok(data) {
          request.respond(200, { data });
        },
        fail(error) {
          settle(() => reject(error));
        },
      };
      signal?.addEventListener(
        "abort",
        () => {
          request.aborted = true;
          settle(() => reject(abortReason(signal)));
        },
        { once: true },
      );
      fake.requests.push(request);
      const answer = fake.server?.(request);
      if (answer) request.respond(answer.status, answer.body, answer.headers);
    });
  }

  const fake: FakeHost = {
    calls: [],
    invoked: [],
    emitted: [],
    answers: {},
    requests: [],
    server: null,
    cache: new Map(),
    deliver(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
    },
    useMemoryCache() {
      const entry = (args: Record<string, unknown> | undefined) => `${String(args?.kind)}/${String(args?.key)}`;
      const ofKind = (args: Record<string, unknown> | undefined) =>
        [...fake.cache.entries()].filter(([name]) => name.startsWith(`${String(args?.kind)}/`));
      fake.answers.cache_read = (args) => fake.cache.get(entry(args)) ?? null;
      fake.answers.cache_write = (args) => {
        fake.cache.set(entry(args), String(args?.json));
        return null;
      };
      fake.answers.cache_keys = (args) => ofKind(args).map(([name]) => name.slice(name.indexOf("/") + 1));
      fake.answers.cache_list = (args) => ofKind(args).map(([, json]) => json);
      fake.answers.cache_delete = (args) => {
        fake.cache.delete(entry(args));
        return null;
      };
      fake.answers.cache_clear = () => {
        fake.cache.clear();
        return null;
      };
      fake.answers.cache_stats = () => ({
        sentences: ofKind({ kind: "sentences" }).length,
        bytes: [...fake.cache.values()].reduce((sum, json) => sum + json.length, 0),
      });
    },
    global: {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        fake.calls.push(cmd);
        fake.invoked.push({ cmd, args });
        const answer = fake.answers[cmd];
        return answer ? answer(args) : null;
      }),
      event: {
        listen: vi.fn(async (name: string, handler: (payload: unknown) => void) => {
          fake.calls.push(`listen:${name}`);
          const set = listeners.get(name) ?? new Set();
          set.add(handler);
          listeners.set(name, set);
          return () => void set.delete(handler);
        }),
        emit: vi.fn(async (name: string, payload?: unknown) => {
          fake.calls.push(`emit:${name}`);
          fake.emitted.push({ to: null, name, payload });
        }),
        emitTo: vi.fn(async (label: string, name: string, payload?: unknown) => {
          fake.calls.push(`emitTo:${label}:${name}`);
          fake.emitted.push({ to: label, name, payload });
        }),
      },
      window: {
        label: "main",
        setTitle: vi.fn(async () => {}),
        onFocusChanged: vi.fn(async () => () => {}),
      },
      app: {
        getVersion: vi.fn(async () => "0.1.0"),
        getName: vi.fn(async () => "Parsolet"),
        getIdentifier: vi.fn(async () => "app.parsolet"),
      },
      clipboard: { readText: vi.fn(async () => null) },
      http: { fetch: vi.fn(fetch) },
      opener: { openUrl: vi.fn(async () => {}) },
    },
  };
  window.__PARSOLET__ = fake.global;
  return fake;
}

export function removeHost(): void {
  delete window.__PARSOLET__;
}

/** Lets every pending promise chain run to its end (digests included, which finish off the thread). */
export async function settle(): Promise<void> {
  for (let turn = 0; turn < 10; turn += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** The `le-call` events sent to the panel, as [fn, ...args]. */
export function panelCalls(host: FakeHost): unknown[][] {
  return host.emitted
    .filter((event) => event.to === "panel" && event.name === "le-call")
    .map((event) => {
      const { fn, args } = event.payload as { fn: string; args: unknown[] };
      return [fn, ...args];
    });
}

/**
 * Makes the page's SHA-256 digest answer within the same turn (from Node's hash), so that `settle`
 * reliably runs a chain of cache look-ups to its end. The keys are the same as the page's own.
 */
export function useInstantDigest(): void {
  vi.spyOn(crypto.subtle, "digest").mockImplementation(async (_algorithm, data) => {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array((data as ArrayBufferView).buffer, (data as ArrayBufferView).byteOffset, (data as ArrayBufferView).byteLength);
    const digest = createHash("sha256").update(bytes).digest();
    return digest.buffer.slice(digest.byteOffset, digest.byteOffset + digest.byteLength);
  });
}

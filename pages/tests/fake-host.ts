// A stand-in for the host's page global: records every command and keeps an in-page event bus.

import { vi } from "vitest";
import type { ParsoletGlobal } from "../platform/host";

export interface FakeHost {
  global: ParsoletGlobal;
  /** Every host call in order: commands by name, other calls as "listen:<event>" and so on. */
  calls: string[];
  invoked: { cmd: string; args: Record<string, unknown> | undefined }[];
  /** Delivers an event to this page's listeners, as the host's bus does. */
  deliver(name: string, payload: unknown): void;
  /** What a command answers; absent commands answer null. A function's throw becomes the rejection. */
  answers: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
}

export function installFakeHost(): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeHost = {
    calls: [],
    invoked: [],
    answers: {},
    deliver(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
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
        emit: vi.fn(async () => {}),
        emitTo: vi.fn(async () => {}),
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
      http: { fetch: vi.fn(async () => ({ status: 200, headers: [], body: "" })) },
      opener: { openUrl: vi.fn(async () => {}) },
    },
  };
  window.__PARSOLET__ = fake.global;
  return fake;
}

export function removeHost(): void {
  delete window.__PARSOLET__;
}

/** Lets every pending promise chain run to its end. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

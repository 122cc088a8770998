import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AnalysisResponse } from "../platform/records";
import { cacheKey, isMultiSentence, ResultCache, SettingsStore } from "../platform/store";
import { installFakeHost, removeHost, type FakeHost } from "./fake-host";

const sha256 = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

let host: FakeHost;
let clock: Date;
let cache: ResultCache;

function answer(result: unknown): AnalysisResponse {
  return { result, aligned: true, problems: ["p"], charged: 12, balance: 900, cached: false, local: false };
}

beforeEach(() => {
  host = installFakeHost();
  host.useMemoryCache();
  clock = new Date("2026-12-13T10:00:00.000Z");
  cache = new ResultCache(undefined, () => clock);
});
afterEach(removeHost);

describe("keys", () => {
  test.each(["Hello.", "It’s fine.", "It's fine.", "你好 world", ""])("the key of %j is the SHA-256 of its UTF-8 bytes", async (text) => {
    const key = await cacheKey(text);
    expect(key).toBe(sha256(text));
    expect(key).toMatch(/^[0-9a-f]{64}$/);
  });

  test("a curly and a straight apostrophe are two entries", async () => {
    expect(await cacheKey("It’s fine.")).not.toBe(await cacheKey("It's fine."));
  });
});

describe("sentences", () => {
  test("a stored answer comes back as a local, free answer and the entry keeps its member order", async () => {
    await cache.storeSentence(answer({ kind: "sentence" }), "The cat sat.");
    expect(host.cache.get(`sentences/${sha256("The cat sat.")}`)).toBe(
      '{"text":"The cat sat.","savedAt":"2026-12-13T10:00:00.000Z","value":{"result":{"kind":"sentence"},"aligned":true,"problems":["p"]}}',
    );
    await expect(cache.sentence("The cat sat.")).resolves.toEqual({
      result: { kind: "sentence" },
      aligned: true,
      problems: ["p"],
      charged: 0,
      balance: null,
      cached: true,
      local: true,
    });
  });

  test("an entry whose text differs from the text asked for is a miss", async () => {
    host.cache.set(`sentences/${sha256("Hello")}`, JSON.stringify({ text: "Hello.", savedAt: "x", value: { result: 1 } }));
    await expect(cache.sentence("Hello")).resolves.toBeNull();
  });

  test.each<[string, () => void]>([
    ["broken JSON", () => host.cache.set(`sentences/${sha256("A.")}`, "{")],
    ["a host error", () => (host.answers.cache_read = () => {
      throw new Error("bad cache key");
    })],
  ])("%s is a miss with one console line", async (_name, arrange) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    arrange();
    await expect(cache.sentence("A.")).resolves.toBeNull();
    expect(error.mock.calls).toHaveLength(1);
    expect(error.mock.calls[0][0]).toBe("Parsolet: cache read failed:");
  });

  test("a failing write does not fail its caller", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.answers.cache_write = () => {
      throw new Error("disk full");
    };
    await expect(cache.storeSentence(answer(1), "A.")).resolves.toBeUndefined();
    expect(error.mock.calls).toEqual([["Parsolet: cache write failed:", "disk full"]]);
  });
});

describe("selections and history", () => {
  async function storeSelection(text: string, sentences: string[], at: string): Promise<void> {
    clock = new Date(at);
    await cache.storePrepared({ sentences, truncated: false, total: sentences.length }, text);
  }

  test("a prepared selection comes back as stored", async () => {
    await cache.storePrepared({ sentences: ["A.", "B."], truncated: true, total: 9 }, "A. B. C.");
    await expect(cache.prepared("A. B. C.")).resolves.toEqual({ sentences: ["A.", "B."], truncated: true, total: 9 });
    await expect(cache.prepared("A. B.")).resolves.toBeNull();
  });

  test("the history lists kept sentences, skips emptied and broken entries, newest first", async () => {
    await cache.storeSentence(answer(1), "One.");
    await cache.storeSentence(answer(3), "Three.");
    await storeSelection("One. Two. Three.", ["One.", "Two.", "Three."], "2026-12-13T09:00:00.000Z");
    await storeSelection("Three.", ["Three."], "2026-12-13T11:00:00.000Z");
    await storeSelection("Two.", ["Two."], "2026-12-13T12:00:00.000Z");
    host.cache.set(`selections/${"0".repeat(64)}`, "{broken");
    host.cache.set(`selections/${"1".repeat(64)}`, JSON.stringify({ text: "", savedAt: "z", value: { sentences: ["One."] } }));
    host.cache.set(`selections/${"2".repeat(64)}`, JSON.stringify({ text: "x", savedAt: "z", value: { sentences: "One." } }));
    await expect(cache.history()).resolves.toEqual([
      { id: sha256("Three."), text: "Three.", sentences: ["Three."], savedAt: "2026-12-13T11:00:00.000Z" },
      { id: sha256("One. Two. Three."), text: "One. Two. Three.", sentences: ["One.", "Three."], savedAt: "2026-12-13T09:00:00.000Z" },
    ]);
  });

  test("touching a selection moves it to the top of the history and keeps its value", async () => {
    await cache.storeSentence(answer(1), "One.");
    await cache.storeSentence(answer(2), "Two.");
    await storeSelection("One.", ["One."], "2026-12-13T09:00:00.000Z");
    await storeSelection("Two.", ["Two."], "2026-12-13T10:00:00.000Z");
    clock = new Date("2026-12-13T11:00:00.000Z");
    await cache.touchSelection("One.");
    await cache.touchSelection("Never stored.");
    const history = await cache.history();
    expect(history.map((entry) => [entry.text, entry.savedAt])).toEqual([
      ["One.", "2026-12-13T11:00:00.000Z"],
      ["Two.", "2026-12-13T10:00:00.000Z"],
    ]);
    await expect(cache.prepared("One.")).resolves.toEqual({ sentences: ["One."], truncated: false, total: 1 });
    expect(host.cache.size).toBe(4);
  });

  test("the history view shows the cached sentences as done items", async () => {
    await cache.storeSentence(answer({ kind: "sentence", n: 1 }), "One.");
    await cache.storeSentence(answer({ kind: "sentence", n: 3 }), "Three.");
    const state = await cache.historyState({ id: "k", text: "t", sentences: ["One.", "Two.", "Three."], savedAt: "" }, "zh");
    const item = (text: string, n: number) => ({
      text,
      status: "done",
      result: { kind: "sentence", n },
      aligned: true,
      problems: ["p"],
      error: null,
      error_kind: null,
      balance: null,
      estimated_cost: null,
      retry: false,
    });
    expect(state).toEqual({
      mode: "paragraph",
      items: [item("One.", 1), item("Three.", 3)],
      label_lang: "zh",
      billing: { charged: null, balance: null, cached: true, local: true },
    });
    const gone = await cache.historyState({ id: "k", text: "t", sentences: ["Two."], savedAt: "" }, "en");
    expect(gone).toMatchObject({ mode: "single", items: [] });
  });

  test("deleting a history entry leaves its sentences cached", async () => {
    await cache.storeSentence(answer(1), "One.");
    await storeSelection("One.", ["One."], "2026-12-13T09:00:00.000Z");
    await cache.deleteSelection(sha256("One."));
    await expect(cache.history()).resolves.toEqual([]);
    await expect(cache.sentence("One.")).resolves.toMatchObject({ result: 1, local: true });
  });

  test.each<[string, (c: ResultCache) => Promise<unknown>]>([
    ["history", (c) => c.history()],
    ["stats", (c) => c.stats()],
    ["deleteSelection", (c) => c.deleteSelection("k")],
    ["clear", (c) => c.clear()],
  ])("%s passes a failing host command on", async (_name, call) => {
    for (const cmd of ["cache_list", "cache_keys", "cache_stats", "cache_delete", "cache_clear"]) {
      host.answers[cmd] = () => {
        throw new Error("permission denied");
      };
    }
    await expect(call(cache)).rejects.toThrow("permission denied");
  });

  test("stats and clear reach the host", async () => {
    await cache.storeSentence(answer(1), "One.");
    await expect(cache.stats()).resolves.toMatchObject({ sentences: 1 });
    await cache.clear();
    expect(host.cache.size).toBe(0);
  });

  test.each([
    [["a"], false],
    [["a", "b"], true],
  ])("isMultiSentence(%j) is %s", (sentences, multi) => {
    expect(isMultiSentence({ sentences })).toBe(multi);
  });
});

describe("settings", () => {
  beforeEach(() => localStorage.clear());

  test.each<[Record<string, string>, object]>([
    [{}, { labelLanguage: "en", selectionEnabled: true }],
    [{ labelLanguage: "zh", selectionEnabled: "false" }, { labelLanguage: "zh", selectionEnabled: false }],
    [{ labelLanguage: "fr", selectionEnabled: "yes" }, { labelLanguage: "en", selectionEnabled: false }],
    [{ labelLanguage: "en", selectionEnabled: "true" }, { labelLanguage: "en", selectionEnabled: true }],
  ])("stored %j loads as %j", (stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(new SettingsStore().loadSettings()).toEqual(expected);
  });

  test("unreadable storage loads the defaults", () => {
    const store = new SettingsStore(() => {
      throw new Error("SecurityError");
    });
    expect(store.loadSettings()).toEqual({ labelLanguage: "en", selectionEnabled: true });
  });

  test("saving writes local storage and broadcasts the record", async () => {
    await new SettingsStore().saveSettings({ labelLanguage: "zh", selectionEnabled: false });
    expect([localStorage.getItem("labelLanguage"), localStorage.getItem("selectionEnabled")]).toEqual(["zh", "false"]);
    expect(host.emitted).toEqual([{ to: null, name: "settings", payload: { labelLanguage: "zh", selectionEnabled: false } }]);
  });

  test("saving with failing storage still broadcasts", async () => {
    const store = new SettingsStore(() => {
      throw new Error("QuotaExceededError");
    });
    await store.saveSettings({ labelLanguage: "en", selectionEnabled: true });
    expect(host.emitted.map((event) => event.name)).toEqual(["settings"]);
  });

  test("a listener receives each settings record", async () => {
    const received: unknown[] = [];
    await new SettingsStore().onSettings((settings) => received.push(settings));
    host.deliver("settings", { labelLanguage: "zh", selectionEnabled: false });
    host.deliver("settings", { labelLanguage: "de" });
    expect(received).toEqual([
      { labelLanguage: "zh", selectionEnabled: false },
      { labelLanguage: "en", selectionEnabled: true },
    ]);
  });
});

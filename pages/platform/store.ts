// The client result cache and the settings store, shared by the main page and the settings page.
//
// Cache entries are JSON texts `{text, savedAt, value}` kept by the host under the SHA-256 of the
// text's UTF-8 bytes (64 lower-case hex digits). An entry counts only for the exact text it names.

import { emit, errorMessage, listen } from "./bridge";
import { cacheCommands, EVENTS, type CacheCommands, type CacheKind, type CacheStats } from "./commands";
import { decodePreparedText } from "./decode";
import type { AnalysisResponse, LabelLanguage, PanelItem, PanelState, PreparedText, Settings } from "./records";

/** The cache key of a text: SHA-256 of its UTF-8 bytes in lower-case hexadecimal. */
export async function cacheKey(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** A selection of the settings window's history, with those of its sentences still cached. */
export interface HistoryEntry {
  id: string;
  text: string;
  sentences: string[];
  savedAt: string;
}

interface Entry {
  text: string;
  savedAt: string;
  value: unknown;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** True when a selection or history entry has more than one sentence. */
export function isMultiSentence(entry: { sentences: readonly unknown[] }): boolean {
  return entry.sentences.length > 1;
}

/** The stored part of an analysis answer, as it comes back from the cache. */
function sentenceAnswer(value: unknown): AnalysisResponse {
  if (!isObject(value) || value.result === undefined || value.result === null) throw new Error("entry has no result");
  return {
    result: value.result,
    aligned: value.aligned === true,
    problems: Array.isArray(value.problems) ? value.problems.filter((p): p is string => typeof p === "string") : [],
    charged: 0,
    balance: null,
    cached: true,
    local: true,
  };
}

export class ResultCache {
  constructor(
    private readonly host: CacheCommands = cacheCommands,
    private readonly now: () => Date = () => new Date(),
  ) {}

  /** The cache answer for a sentence, or null. */
  async sentence(text: string): Promise<AnalysisResponse | null> {
    return this.read("sentences", text, sentenceAnswer);
  }

  async storeSentence(answer: AnalysisResponse, text: string): Promise<void> {
    await this.write("sentences", text, { result: answer.result, aligned: answer.aligned, problems: answer.problems });
  }

  /** The stored sentences of a selection (its prepare text), or null. */
  async prepared(text: string): Promise<PreparedText | null> {
    return this.read("selections", text, decodePreparedText);
  }

  async storePrepared(prepared: PreparedText, text: string): Promise<void> {
    const { sentences, truncated, total } = prepared;
    await this.write("selections", text, { sentences, truncated, total });
  }

  /** Writes a stored selection again with `savedAt` now, so the history shows its latest use. */
  async touchSelection(text: string): Promise<void> {
    const entry = await this.read("selections", text, (value) => value);
    if (entry !== null) await this.write("selections", text, entry);
  }

  /** The stored selections that still have cached sentences, newest first. */
  async history(): Promise<HistoryEntry[]> {
    const [selections, sentenceKeys] = await Promise.all([
      this.host.list("selections"),
      this.host.keys("sentences"),
    ]);
    const cached = new Set(sentenceKeys);
    const entries: HistoryEntry[] = [];
    for (const json of selections) {
      const entry = await this.historyEntry(json, cached);
      if (entry !== null) entries.push(entry);
    }
    return entries.sort((a, b) => (a.savedAt < b.savedAt ? 1 : a.savedAt > b.savedAt ? -1 : 0));
  }

  /** A panel state that shows a history entry from the cache; no items when its results are gone. */
  async historyState(entry: HistoryEntry, labelLang: LabelLanguage): Promise<PanelState> {
    const items: PanelItem[] = [];
    for (const text of entry.sentences) {
      const answer = await this.sentence(text);
      if (answer === null) continue;
      items.push({
        text,
        status: "done",
        result: answer.result,
        aligned: answer.aligned,
        problems: answer.problems,
        error: null,
        error_kind: null,
        balance: null,
        estimated_cost: null,
        retry: false,
      });
    }
    return {
      mode: items.length > 1 ? "paragraph" : "single",
      items,
      label_lang: labelLang,
      billing: { charged: null, balance: null, cached: true, local: true },
    };
  }

  stats(): Promise<CacheStats> {
    return this.host.stats();
  }

  /** Removes a history entry; its sentences stay cached. */
  deleteSelection(id: string): Promise<void> {
    return this.host.remove("selections", id);
  }

  clear(): Promise<void> {
    return this.host.clear();
  }

  private async historyEntry(json: string, cached: Set<string>): Promise<HistoryEntry | null> {
    let entry: unknown;
    try {
      entry = JSON.parse(json);
    } catch {
      return null;
    }
    if (!isObject(entry) || typeof entry.text !== "string" || entry.text === "") return null;
    const sentences = isObject(entry.value) ? entry.value.sentences : undefined;
    if (!Array.isArray(sentences)) return null;
    const kept: string[] = [];
    for (const sentence of sentences) {
      if (typeof sentence === "string" && cached.has(await cacheKey(sentence))) kept.push(sentence);
    }
    if (kept.length === 0) return null;
    const savedAt = typeof entry.savedAt === "string" ? entry.savedAt : "";
    return { id: await cacheKey(entry.text), text: entry.text, sentences: kept, savedAt };
  }

  /** The decoded value of the entry for exactly this text; any failure is a miss with one console line. */
  private async read<T>(kind: CacheKind, text: string, decode: (value: unknown) => T): Promise<T | null> {
    try {
      const json = await this.host.read(kind, await cacheKey(text));
      if (json === null) return null;
      const entry: unknown = JSON.parse(json);
      if (!isObject(entry) || entry.text !== text) return null;
      return decode(entry.value);
    } catch (reason) {
      console.error("Parsolet: cache read failed:", errorMessage(reason));
      return null;
    }
  }

  /** Never fails its caller: a failure is one console line. */
  private async write(kind: CacheKind, text: string, value: unknown): Promise<void> {
    try {
      const entry: Entry = { text, savedAt: this.now().toISOString(), value };
      await this.host.write(kind, await cacheKey(text), JSON.stringify(entry));
    } catch (reason) {
      console.error("Parsolet: cache write failed:", errorMessage(reason));
    }
  }
}

export const DEFAULT_SETTINGS: Readonly<Settings> = { labelLanguage: "en", selectionEnabled: true };

/** A settings record from an outside value (an event payload): unknown members take the defaults. */
export function settingsFrom(value: unknown): Settings {
  const record = isObject(value) ? value : {};
  return {
    labelLanguage: record.labelLanguage === "zh" ? "zh" : "en",
    selectionEnabled: typeof record.selectionEnabled === "boolean" ? record.selectionEnabled : true,
  };
}

/** The two user settings in the pages' local storage, announced to every window by `settings`. */
export class SettingsStore {
  constructor(private readonly storage: () => Storage = () => window.localStorage) {}

  loadSettings(): Settings {
    try {
      const storage = this.storage();
      const language = storage.getItem("labelLanguage");
      const enabled = storage.getItem("selectionEnabled");
      return {
        labelLanguage: language === "zh" ? "zh" : "en",
        selectionEnabled: enabled === null ? true : enabled === "true",
      };
    } catch {
      return { ...DEFAULT_SETTINGS };
    }
  }

  /** Writes the record (a storage failure is ignored), then broadcasts it and waits for that. */
  async saveSettings(settings: Settings): Promise<void> {
    try {
      const storage = this.storage();
      storage.setItem("labelLanguage", settings.labelLanguage);
      storage.setItem("selectionEnabled", settings.selectionEnabled ? "true" : "false");
    } catch {
      // The broadcast below still tells every window; the record lives until the next start.
    }
    await emit(EVENTS.settings, settings);
  }

  /** Gives the listener each record that a `settings` event carries; resolves to the unsubscriber. */
  onSettings(listener: (settings: Settings) => void): Promise<() => void> {
    return listen(EVENTS.settings, (payload) => listener(settingsFrom(payload)));
  }
}

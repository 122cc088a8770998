// The settings page's panes, how a pane is chosen from the page's address, and the small rules of
// the local panes: sizes and versions.

export const PANE_IDS = ["account", "ledger", "recharges", "history", "general", "about"] as const;
export type PaneId = (typeof PANE_IDS)[number];

export function isPaneId(value: unknown): value is PaneId {
  return typeof value === "string" && (PANE_IDS as readonly string[]).includes(value);
}

/** The pane named by the address's `pane` query parameter, else "account". */
export function paneFromAddress(search: string): PaneId {
  const pane = new URLSearchParams(search).get("pane");
  return isPaneId(pane) ? pane : "account";
}

const SIZE_UNITS = ["KB", "MB", "GB"] as const;

/** A byte count as "512 B", "1.5 KB", "1.0 MB"; sizes beyond 1024 GB stay in GB. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

/** The three numbers at the start of a version text ("v1.2.3-beta" → [1, 2, 3]), or null. */
export function readVersion(text: string | null | undefined): [number, number, number] | null {
  if (typeof text !== "string") return null;
  const match = /^\s*v?(\d+)\.(\d+)\.(\d+)/.exec(text);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

/** Whether `release` is a newer version than `running`; false when either does not read. */
export function isNewerVersion(release: string | null | undefined, running: string | null | undefined): boolean {
  const next = readVersion(release);
  const current = readVersion(running);
  if (next === null || current === null) return false;
  for (let part = 0; part < 3; part += 1) {
    if (next[part] !== current[part]) return next[part] > current[part];
  }
  return false;
}

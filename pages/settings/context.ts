// What the settings frame hands every pane.

import type { APIClient, Settings } from "../platform";
import type { AccountSnapshot } from "../shared/page";
import type { PaneId } from "./panes";

export interface PaneContext {
  client: APIClient;
  account: AccountSnapshot;
  settings: Settings;
  /** Merges a change into the settings record, keeps it and saves it (which broadcasts it). */
  changeSettings(change: Partial<Settings>): void;
  /** The application's version; empty until known. */
  version: string;
  newerVersion: string | null;
  select(pane: PaneId): void;
  refreshing: boolean;
  refreshBalance(): void;
}

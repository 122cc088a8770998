// A list that the service hands out a page at a time (the ledger and the recharge records): one
// load at a time, a reset that starts again from the first page, and the error of the last load.
//
// A reset wins over a load under way: it is asked for when the account changed, so the load under
// way serves the previous account. That load's request is cancelled and its answer dropped.

import { errorMessage } from "../platform";

export interface Page<T> {
  items: T[];
  nextCursor: string | null;
}

export interface PagedState<T> {
  items: T[];
  nextCursor: string | null;
  loading: boolean;
  loadedOnce: boolean;
  error: string | null;
}

export class PagedList<T> {
  private current: PagedState<T> = { items: [], nextCursor: null, loading: false, loadedOnce: false, error: null };
  private disposed = false;
  /** The load whose answer counts; a reset or the pane's going away replaces it. */
  private running: AbortController | null = null;

  constructor(
    private readonly fetchPage: (cursor: string | null, signal: AbortSignal) => Promise<Page<T>>,
    private readonly onChange: (state: PagedState<T>) => void,
  ) {}

  get state(): PagedState<T> {
    return this.current;
  }

  /**
   * Loads the first page (reset) or the next one; nothing unless signed in. A next page asked for
   * while a load is under way is not loaded. A reset cancels the load under way and drops the rows
   * shown, so that nothing of a previous account stays on screen while the first page loads.
   */
  async load(reset: boolean, signedIn: boolean): Promise<void> {
    if (!signedIn || this.disposed || (this.current.loading && !reset)) return;
    this.running?.abort();
    const load = new AbortController();
    this.running = load;
    const cursor = reset ? null : this.current.nextCursor;
    this.update(
      reset
        ? { items: [], nextCursor: null, loading: true, loadedOnce: false, error: null }
        : { loading: true, error: null },
    );
    try {
      const page = await this.fetchPage(cursor, load.signal);
      if (this.running !== load) return;
      const items = reset ? page.items : [...this.current.items, ...page.items];
      this.update({ items, nextCursor: page.nextCursor, loading: false, loadedOnce: true });
    } catch (reason) {
      if (this.running !== load) return;
      this.update({ error: errorMessage(reason), loading: false, loadedOnce: true });
    } finally {
      if (this.running === load) this.running = null;
    }
  }

  /** Cancels the load under way and drops every answer still to come; the pane that showed the list is gone. */
  dispose(): void {
    this.disposed = true;
    this.running?.abort();
    this.running = null;
  }

  private update(change: Partial<PagedState<T>>): void {
    this.current = { ...this.current, ...change };
    this.onChange(this.current);
  }
}

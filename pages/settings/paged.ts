// A list that the service hands out a page at a time (the ledger and the recharge records): one
// load at a time, a reset that starts again from the first page, and the error of the last load.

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

  constructor(
    private readonly fetchPage: (cursor: string | null) => Promise<Page<T>>,
    private readonly onChange: (state: PagedState<T>) => void,
  ) {}

  get state(): PagedState<T> {
    return this.current;
  }

  /** Loads the first page (reset) or the next one; nothing unless signed in and no load is under way. */
  async load(reset: boolean, signedIn: boolean): Promise<void> {
    if (!signedIn || this.current.loading || this.disposed) return;
    this.update({ loading: true, error: null });
    const cursor = reset ? null : this.current.nextCursor;
    try {
      const page = await this.fetchPage(cursor);
      if (this.disposed) return;
      const items = reset ? page.items : [...this.current.items, ...page.items];
      this.update({ items, nextCursor: page.nextCursor, loading: false, loadedOnce: true });
    } catch (reason) {
      if (this.disposed) return;
      this.update({ error: errorMessage(reason), loading: false, loadedOnce: true });
    }
  }

  /** Drops every answer still to come; the pane that showed the list is gone. */
  dispose(): void {
    this.disposed = true;
  }

  private update(change: Partial<PagedState<T>>): void {
    this.current = { ...this.current, ...change };
    this.onChange(this.current);
  }
}

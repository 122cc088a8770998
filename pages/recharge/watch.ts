// Watching a placed order: a status check 3000 ms after the order view is shown and 3000 ms after
// each check that did not end the watching, until the order is paid or closed or the view goes away.
// A paid order is followed 1800 ms later by the window's closing, unless the view goes away first.

import { errorMessage, type OrderStatus, type OrderStatusName } from "../platform";
import { type Timers, WINDOW_TIMERS } from "../shared/timers";

export const POLL_INTERVAL_MS = 3000;
export const CLOSE_AFTER_PAID_MS = 1800;

export interface OrderWatchEvents {
  status(status: OrderStatusName): void;
  error(message: string): void;
  /** The order was seen paid; the watching has ended. */
  paid(): void;
  /** 1800 ms have passed since the order was seen paid, and the view is still there. */
  close(): void;
}

export class OrderWatch {
  private timer: unknown = null;
  private stopped = false;

  constructor(
    private readonly check: (id: string) => Promise<OrderStatus>,
    private readonly id: string,
    private readonly events: OrderWatchEvents,
    private readonly timers: Timers = WINDOW_TIMERS,
  ) {}

  start(): void {
    this.schedule();
  }

  /** Cancels the pending check or close; an answer still on its way is dropped. */
  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    if (this.stopped) return;
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.poll();
    }, POLL_INTERVAL_MS);
  }

  private async poll(): Promise<void> {
    let answer: OrderStatus;
    try {
      answer = await this.check(this.id);
    } catch (reason) {
      if (this.stopped) return;
      this.events.error(errorMessage(reason));
      this.schedule();
      return;
    }
    if (this.stopped) return;
    const status = answer.order.status;
    this.events.status(status);
    if (status === "paid") {
      this.stopped = true;
      this.events.paid();
      this.timer = this.timers.set(() => {
        this.timer = null;
        this.events.close();
      }, CLOSE_AFTER_PAID_MS);
    } else if (status === "closed") {
      this.stopped = true;
    } else {
      this.schedule();
    }
  }
}

/**
 * The payment page's address when it may be framed: an absolute http or https address. Anything
 * else (a `javascript:` or `data:` address in a service answer) would run inside this page, so it
 * is not framed at all and the frame keeps its spinner.
 */
export function frameableUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
}

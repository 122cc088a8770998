// The account pages' small models: the paged list, the estimate dialog's requests and the order
// watch, each driven by a hand-held service and fake timers.

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { APIError, type Estimate, type OrderStatus, type OrderStatusName } from "../platform";
import { CLOSE_AFTER_PAID_MS, frameableUrl, OrderWatch, POLL_INTERVAL_MS } from "../recharge/watch";
import { EstimateModel, type EstimateState } from "../settings/estimate";
import { type Page, PagedList } from "../settings/paged";

/** A call whose answer the test gives later. */
interface Held<A, T> {
  arg: A;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function heldService<A, T>() {
  const calls: Held<A, T>[] = [];
  const call = (arg: A) =>
    new Promise<T>((resolve, reject) => {
      calls.push({ arg, resolve, reject });
    });
  return { calls, call };
}

async function flush(): Promise<void> {
  for (let turn = 0; turn < 5; turn += 1) await Promise.resolve();
}

describe("PagedList", () => {
  function list() {
    const service = heldService<string | null, Page<number>>();
    const signals: AbortSignal[] = [];
    const paged = new PagedList<number>((cursor, signal) => {
      signals.push(signal);
      return service.call(cursor);
    }, () => {});
    return { service, paged, signals };
  }

  test("does nothing while signed out", async () => {
    const { service, paged } = list();
    await paged.load(true, false);
    expect(service.calls).toHaveLength(0);
    expect(paged.state.loadedOnce).toBe(false);
  });

  test("loads the first page, then the next one after it with the cursor, then starts again on reset", async () => {
    const { service, paged } = list();
    const first = paged.load(true, true);
    expect(paged.state.loading).toBe(true);
    service.calls[0].resolve({ items: [1, 2], nextCursor: "c2" });
    await first;
    const second = paged.load(false, true);
    service.calls[1].resolve({ items: [3], nextCursor: null });
    await second;
    expect(service.calls.map((call) => call.arg)).toEqual([null, "c2"]);
    expect(paged.state).toMatchObject({ items: [1, 2, 3], nextCursor: null, loading: false, loadedOnce: true });

    const reset = paged.load(true, true);
    service.calls[2].resolve({ items: [9], nextCursor: "c9" });
    await reset;
    expect(service.calls[2].arg).toBeNull();
    expect(paged.state.items).toEqual([9]);
  });

  test("a next page asked for during a load is not asked for", async () => {
    const { service, paged } = list();
    const first = paged.load(true, true);
    await paged.load(false, true);
    expect(service.calls).toHaveLength(1);
    service.calls[0].resolve({ items: [], nextCursor: null });
    await first;
  });

  test.each<[string, "page" | "failure", "before" | "after"]>([
    ["a page, before the new one", "page", "before"],
    ["a page, after the new one", "page", "after"],
    ["a failure, before the new one", "failure", "before"],
    ["a failure, after the new one", "failure", "after"],
  ])("a reset during a load wins; the stale load's %s is dropped", async (_, staleOutcome, when) => {
    const { service, paged, signals } = list();
    const first = paged.load(true, true);
    service.calls[0].resolve({ items: [1], nextCursor: "c" });
    await first;
    const stale = paged.load(false, true);

    // The account changed: nothing of the old one stays on screen while the first page reloads.
    const reset = paged.load(true, true);
    expect(service.calls.map((call) => call.arg)).toEqual([null, "c", null]);
    expect(signals[1].aborted).toBe(true);
    expect(paged.state).toMatchObject({ items: [], loading: true, loadedOnce: false, error: null });

    const settleStale = () =>
      staleOutcome === "page"
        ? service.calls[1].resolve({ items: [2], nextCursor: "d" })
        : service.calls[1].reject(new APIError({ kind: "unauthorized", message: "请先登录。" }));
    if (when === "before") settleStale();
    await flush();
    expect(paged.state.loading).toBe(true);
    service.calls[2].resolve({ items: [7], nextCursor: null });
    await reset;
    if (when === "after") settleStale();
    await stale;
    expect(paged.state).toMatchObject({ items: [7], nextCursor: null, loading: false, loadedOnce: true, error: null });
  });

  test("a failure keeps the items, shows its message and counts as loaded", async () => {
    const { service, paged } = list();
    const first = paged.load(true, true);
    service.calls[0].resolve({ items: [1], nextCursor: "c" });
    await first;
    const next = paged.load(false, true);
    service.calls[1].reject(new APIError({ kind: "network", message: "无法连接Parsolet服务器，请检查网络后重试。" }));
    await next;
    expect(paged.state).toMatchObject({
      items: [1],
      error: "无法连接Parsolet服务器，请检查网络后重试。",
      loading: false,
      loadedOnce: true,
    });
    const retry = paged.load(true, true);
    expect(paged.state.error).toBeNull();
    service.calls[2].resolve({ items: [], nextCursor: null });
    await retry;
  });

  test("drops an answer that arrives after the pane went away", async () => {
    const changes: unknown[] = [];
    const service = heldService<string | null, Page<number>>();
    const paged = new PagedList<number>(service.call, (state) => changes.push(state));
    const load = paged.load(true, true);
    paged.dispose();
    service.calls[0].resolve({ items: [1], nextCursor: null });
    await load;
    expect(changes).toHaveLength(1);
    expect(paged.state.items).toEqual([]);
  });
});

describe("EstimateModel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function dialog() {
    const service = heldService<number, Estimate>();
    const states: EstimateState[] = [];
    const model = new EstimateModel(service.call, (state) => states.push(state));
    return { service, model, states };
  }
  const answer = (chars: number, credits = chars): Estimate => ({ chars, credits, maxChars: 600 });

  test("asks 300 ms after the last change, and only for the last value", async () => {
    const { service, model } = dialog();
    await vi.advanceTimersByTimeAsync(200);
    model.setField("12a0");
    expect(model.state.field).toBe("120");
    await vi.advanceTimersByTimeAsync(299);
    expect(service.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.calls.map((call) => call.arg)).toEqual([120]);
  });

  test("an answer overtaken by a newer change is dropped", async () => {
    const { service, model } = dialog();
    await vi.advanceTimersByTimeAsync(300);
    model.setField("250");
    service.calls[0].resolve(answer(100, 25));
    await flush();
    expect(model.state.answer).toBeNull();
    await vi.advanceTimersByTimeAsync(300);
    service.calls[1].resolve(answer(250, 63));
    await flush();
    expect(model.state.answer).toEqual(answer(250, 63));
  });

  test.each<[string, string]>([
    ["only zeros", "000"],
    ["an empty field", ""],
  ])("%s asks nothing", async (_, typed) => {
    const { service, model } = dialog();
    model.setField(typed);
    await vi.advanceTimersByTimeAsync(1000);
    expect(service.calls).toHaveLength(0);
  });

  test("a value already answered without error is not asked again", async () => {
    const { service, model } = dialog();
    await vi.advanceTimersByTimeAsync(300);
    service.calls[0].resolve(answer(100));
    await flush();
    model.setField("10");
    model.setField("100");
    await vi.advanceTimersByTimeAsync(300);
    expect(service.calls).toHaveLength(1);
  });

  test("an answer for fewer characters than asked sets the field and asks nothing more", async () => {
    const { service, model } = dialog();
    model.setField("9999");
    await vi.advanceTimersByTimeAsync(300);
    service.calls[0].resolve(answer(600, 150));
    await flush();
    expect(model.state).toMatchObject({ field: "600", answer: answer(600, 150), error: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(service.calls.map((call) => call.arg)).toEqual([9999]);
  });

  test("a failure becomes the error, and the same value is asked again after it", async () => {
    const { service, model } = dialog();
    await vi.advanceTimersByTimeAsync(300);
    service.calls[0].reject(new APIError({ kind: "network", message: "连接Parsolet服务器超时，请稍后重试。" }));
    await flush();
    expect(model.state.error).toBe("连接Parsolet服务器超时，请稍后重试。");
    model.setField("100");
    await vi.advanceTimersByTimeAsync(300);
    expect(service.calls).toHaveLength(2);
    service.calls[1].resolve(answer(100));
    await flush();
    expect(model.state.error).toBeNull();
  });

  test("closing cancels the wait and drops the answer under way", async () => {
    const { service, model, states } = dialog();
    await vi.advanceTimersByTimeAsync(300);
    model.setField("40");
    await vi.advanceTimersByTimeAsync(300);
    model.close();
    const seen = states.length;
    service.calls[1].resolve(answer(40));
    model.setField("77");
    await vi.advanceTimersByTimeAsync(1000);
    expect(service.calls).toHaveLength(2);
    expect(states).toHaveLength(seen);
  });
});

describe("OrderWatch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const status = (name: OrderStatusName): OrderStatus => ({
    order: { id: "P1", packageName: "标准包", amountCents: 1990, credits: 20000, bonusCredits: 2000, status: name, createdAt: null, paidAt: null, expiresAt: null },
    balance: 0,
  });

  function watch() {
    const service = heldService<string, OrderStatus>();
    const seen: string[] = [];
    const events = {
      status: (name: OrderStatusName) => seen.push(name),
      error: (message: string) => seen.push(`error: ${message}`),
      paid: vi.fn(),
      close: vi.fn(),
    };
    const watcher = new OrderWatch(service.call, "P1", events);
    watcher.start();
    return { service, seen, events, watcher };
  }

  async function answerNext(service: ReturnType<typeof heldService<string, OrderStatus>>, value: OrderStatus | Error) {
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    const call = service.calls.at(-1)!;
    if (value instanceof Error) call.reject(value);
    else call.resolve(value);
    await flush();
  }

  test("checks 3000 ms after it starts and 3000 ms after each answer until paid, then closes 1800 ms later", async () => {
    const { service, seen, events } = watch();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1);
    expect(service.calls).toHaveLength(0);
    await answerNext(service, status("pending"));
    await answerNext(service, status("paid"));
    expect(seen).toEqual(["pending", "paid"]);
    expect(events.paid).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CLOSE_AFTER_PAID_MS - 1);
    expect(events.close).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(events.close).toHaveBeenCalledTimes(1);
    expect(service.calls).toHaveLength(2);
    expect(service.calls[0].arg).toBe("P1");
  });

  test.each<[OrderStatusName, boolean]>([
    ["closed", false],
    ["refunding", true],
    ["other", true],
  ])("after %s the watching goes on: %s", async (name, goesOn) => {
    const { service, events } = watch();
    await answerNext(service, status(name));
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(service.calls).toHaveLength(goesOn ? 2 : 1);
    expect(events.paid).not.toHaveBeenCalled();
  });

  test("a failed check shows its message and the checks go on", async () => {
    const { service, seen } = watch();
    await answerNext(service, new APIError({ kind: "network", message: "无法连接Parsolet服务器，请检查网络后重试。" }));
    await answerNext(service, status("pending"));
    expect(seen).toEqual(["error: 无法连接Parsolet服务器，请检查网络后重试。", "pending"]);
  });

  test("stopping during a check drops its answer and schedules nothing", async () => {
    const { service, seen, events, watcher } = watch();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    watcher.stop();
    service.calls[0].resolve(status("paid"));
    await flush();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(seen).toEqual([]);
    expect(events.paid).not.toHaveBeenCalled();
    expect(service.calls).toHaveLength(1);
  });

  test("stopping before the first check cancels it", async () => {
    const { service, watcher } = watch();
    watcher.stop();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(service.calls).toHaveLength(0);
  });
});

describe("frameableUrl", () => {
  test.each<[string, string | null]>([
    ["https://pay.example.com/qr/P1", "https://pay.example.com/qr/P1"],
    ["http://127.0.0.1:8080/pay/qr/P1", "http://127.0.0.1:8080/pay/qr/P1"],
    ["javascript:alert(1)", null],
    [" JavaScript:alert(1)", null],
    ["data:text/html,<script>1</script>", null],
    ["/pay/qr/P1", null],
    ["", null],
  ])("%j frames as %j", (text, expected) => {
    expect(frameableUrl(text)).toBe(expected);
  });
});

// The estimate dialog's field and its requests: the field keeps digits only, a request goes out
// 300 ms after the last change, and an answer that a newer change or the closing overtook is dropped.

import { errorMessage, type Estimate } from "../platform";
import { type Timers, WINDOW_TIMERS } from "../shared/timers";

export const ESTIMATE_DELAY_MS = 300;
export const DEFAULT_MAX_CHARS = 600;
export const ESTIMATE_PRESETS: readonly { name: string; chars: number }[] = [
  { name: "短句", chars: 40 },
  { name: "普通句子", chars: 100 },
  { name: "长句", chars: 250 },
];

export interface EstimateState {
  field: string;
  answer: Estimate | null;
  error: string | null;
}

/** The field's number when it counts (all digits, at least 1), else null. */
export function countingValue(field: string): number | null {
  if (!/^\d+$/.test(field)) return null;
  const value = Number(field);
  return value >= 1 ? value : null;
}

export class EstimateModel {
  private current: EstimateState;
  /** Raised by every change and by closing; an answer counts only for the change that asked. */
  private change = 0;
  private timer: unknown = null;
  private closed = false;

  constructor(
    private readonly estimate: (chars: number) => Promise<Estimate>,
    private readonly onChange: (state: EstimateState) => void,
    initial = "100",
    private readonly timers: Timers = WINDOW_TIMERS,
  ) {
    this.current = { field: "", answer: null, error: null };
    this.setField(initial);
  }

  get state(): EstimateState {
    return this.current;
  }

  /** What the user typed (or a preset put in): every character that is not a digit is dropped. */
  setField(text: string): void {
    if (this.closed) return;
    this.change += 1;
    this.update({ field: text.replace(/\D/g, "") });
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    const value = countingValue(this.current.field);
    if (value === null) return;
    const asked = this.change;
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.ask(value, asked);
    }, ESTIMATE_DELAY_MS);
  }

  close(): void {
    this.closed = true;
    this.change += 1;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private async ask(value: number, asked: number): Promise<void> {
    const { answer, error } = this.current;
    if (answer !== null && answer.chars === value && error === null) return;
    try {
      const result = await this.estimate(value);
      if (asked !== this.change) return;
      this.update({ answer: result, error: null });
      if (result.chars !== value) this.setField(String(result.chars));
    } catch (reason) {
      if (asked !== this.change) return;
      this.update({ error: errorMessage(reason) });
    }
  }

  private update(change: Partial<EstimateState>): void {
    this.current = { ...this.current, ...change };
    this.onChange(this.current);
  }
}

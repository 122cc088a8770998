// The analysis of one selection's sentences: cached ones are shown at once, the rest are sent to the
// service with at most three requests out, failures are classified for the panel, and the whole
// selection pauses when the account runs out of credits or the token expires.

import {
  errorMessage,
  isAbortError,
  isAPIError,
  isUnanalysableText,
  type AnalysisResponse,
  type ErrorKind,
  type PanelBilling,
  type PanelItem,
  type SentenceStatus,
} from "../platform";

/** At most this many sentences load at once, and `start` requests this many. */
export const MAX_LOADING = 3;

export interface SentenceJob {
  text: string;
  status: SentenceStatus;
  response: AnalysisResponse | null;
  error: string | null;
  errorKind: ErrorKind | null;
  balance: number | null;
  estimatedCost: number | null;
  retryable: boolean;
}

/** What the session needs of the service client. */
export interface SentenceAnalyzer {
  analyze(text: string, signal?: AbortSignal): Promise<AnalysisResponse>;
}

/** What the session needs of the result cache. */
export interface SentenceCache {
  sentence(text: string): Promise<AnalysisResponse | null>;
  storeSentence(answer: AnalysisResponse, text: string): Promise<void>;
}

/** The panel's view of a sentence. */
export function panelItem(job: SentenceJob): PanelItem {
  return {
    text: job.text,
    status: job.status,
    result: job.response?.result ?? null,
    aligned: job.response?.aligned ?? false,
    problems: job.response?.problems ?? [],
    error: job.error,
    error_kind: job.errorKind,
    balance: job.balance,
    estimated_cost: job.estimatedCost,
    retry: job.retryable,
  };
}

type Outcome = { ok: true; answer: AnalysisResponse } | { ok: false; reason: unknown };

export class AnalysisSession {
  readonly items: SentenceJob[];
  charged = 0;
  balance: number | null;
  running = 0;
  readonly controllers = new Map<number, AbortController>();
  cancelled = false;
  paused = false;

  onUpdate: (index: number, job: SentenceJob) => void = () => {};
  onBilling: (billing: PanelBilling) => void = () => {};
  onAuthExpired: () => void = () => {};

  constructor(
    sentences: readonly string[],
    private readonly api: SentenceAnalyzer,
    private readonly cache: SentenceCache,
    balance: number | null,
  ) {
    this.items = sentences.map((text) => ({
      text,
      status: "idle",
      response: null,
      error: null,
      errorKind: null,
      balance: null,
      estimatedCost: null,
      retryable: true,
    }));
    this.balance = balance;
  }

  get isParagraph(): boolean {
    return this.items.length > 1;
  }

  get billing(): PanelBilling {
    const done = this.items.filter((job) => job.status === "done");
    const any = done.length > 0;
    return {
      charged: any ? this.charged : null,
      balance: this.balance,
      cached: any && done.every((job) => job.response?.cached === true),
      local: any && done.every((job) => job.response?.local === true),
    };
  }

  /** The cache pass, then requests for the first idle sentences. */
  async start(): Promise<void> {
    for (const [index, job] of this.items.entries()) {
      if (job.status !== "idle" || this.cancelled) continue;
      const answer = await this.cache.sentence(job.text);
      if (answer === null || this.cancelled || job.status !== "idle") continue;
      job.status = "done";
      job.response = answer;
      this.onUpdate(index, job);
    }
    if (this.items.some((job) => job.status === "done")) this.onBilling(this.billing);
    if (this.cancelled) return;
    let requested = 0;
    for (const [index, job] of this.items.entries()) {
      if (requested === MAX_LOADING) break;
      if (job.status !== "idle") continue;
      this.request(index);
      requested += 1;
    }
  }

  /** Asks for one sentence; only a live, unpaused session takes it, and only for an idle sentence. */
  request(index: number): void {
    if (this.cancelled || this.paused || this.items[index]?.status !== "idle") return;
    this.enqueue(index);
  }

  /** Tries a failed sentence again; this clears a pause. */
  retry(index: number): void {
    if (this.cancelled || this.items[index]?.status !== "error") return;
    this.paused = false;
    this.enqueue(index);
  }

  /** After a new sign-in: clears the pause and queues the sentences that failed for authorisation. */
  resumeAfterSignIn(): void {
    if (this.cancelled) return;
    this.paused = false;
    for (const [index, job] of this.items.entries()) {
      if (job.status === "error" && job.errorKind === "auth") this.enqueue(index);
    }
  }

  cancel(): void {
    this.cancelled = true;
    for (const controller of this.controllers.values()) controller.abort();
    this.controllers.clear();
  }

  private enqueue(index: number): void {
    const job = this.items[index];
    job.status = "queued";
    job.error = null;
    job.errorKind = null;
    this.onUpdate(index, job);
    this.pump();
  }

  private pump(): void {
    while (!this.paused && !this.cancelled && this.running < MAX_LOADING) {
      const index = this.items.findIndex((job) => job.status === "queued");
      if (index < 0) return;
      const job = this.items[index];
      job.status = "loading";
      this.running += 1;
      this.onUpdate(index, job);
      const controller = new AbortController();
      this.controllers.set(index, controller);
      this.load(job.text, controller.signal).then(
        (answer) => this.finish(index, controller, { ok: true, answer }),
        (reason: unknown) => this.finish(index, controller, { ok: false, reason }),
      );
    }
  }

  private async load(text: string, signal: AbortSignal): Promise<AnalysisResponse> {
    // An equal sentence of this selection may have been stored since the start.
    const cached = await this.cache.sentence(text);
    if (cached !== null) return cached;
    const answer = await this.api.analyze(text, signal);
    await this.cache.storeSentence(answer, text);
    return answer;
  }

  private finish(index: number, controller: AbortController, outcome: Outcome): void {
    this.running -= 1;
    if (this.controllers.get(index) === controller) this.controllers.delete(index);
    if (this.cancelled) return;
    const job = this.items[index];
    if (outcome.ok) {
      job.status = "done";
      job.response = outcome.answer;
      this.charged += outcome.answer.charged;
      if (outcome.answer.balance !== null) this.balance = outcome.answer.balance;
      this.onBilling(this.billing);
    } else if (isAbortError(outcome.reason)) {
      job.status = "idle";
    } else {
      this.classify(index, outcome.reason);
    }
    this.onUpdate(index, job);
    this.pump();
  }

  private classify(index: number, reason: unknown): void {
    const job = this.items[index];
    job.status = "error";
    job.error = errorMessage(reason);
    job.retryable = true;
    if (isAPIError(reason, "insufficientCredits")) {
      job.errorKind = "credits";
      job.balance = reason.info.balance ?? this.balance;
      job.estimatedCost = reason.info.estimatedCost;
      if (reason.info.balance !== null) {
        this.balance = reason.info.balance;
        this.onBilling(this.billing);
      }
      this.pause();
    } else if (isAPIError(reason, "unauthorized")) {
      job.errorKind = "auth";
      this.pause();
      this.onAuthExpired();
    } else if (isAPIError(reason, "network")) {
      job.errorKind = "network";
    } else {
      job.errorKind = "other";
      if (isUnanalysableText(reason)) job.retryable = false;
    }
  }

  private pause(): void {
    this.paused = true;
    for (const [index, job] of this.items.entries()) {
      if (job.status !== "queued") continue;
      job.status = "idle";
      this.onUpdate(index, job);
    }
  }
}

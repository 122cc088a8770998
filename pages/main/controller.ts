// One selection from its text to the panel: the login gate, the preparation into sentences (from the
// local cache or the service), the analysis session, and the panel's messages.
//
// Two guards keep late work away from the panel: a prepare outcome is dropped once its handle was
// cancelled or its selection is no longer current, and a session's callbacks do nothing once it was
// replaced.

import {
  errorMessage,
  isAPIError,
  isUnanalysableText,
  type LabelLanguage,
  type PanelBilling,
  type PanelGate,
  type PanelItem,
  type PreparedText,
} from "../platform";
import type { ResultCache } from "../platform/store";
import type { AccountSession } from "./account";
import { AnalysisSession, panelItem } from "./analysis";
import type { PanelProxy } from "./panel";
import { displayText } from "./text";

/** The most of a selection, in code points, sent to `text/prepare`. */
export const PREPARE_CAP = 12000;

export const NO_SENTENCES_MESSAGE = "没有找到可以分析的英文句子。";

export interface ControllerActions {
  login(): Promise<void>;
  recharge(): Promise<void>;
}

/** The notice above the sentences when not all of the selection is analysed. */
export function truncationNotice(prepared: PreparedText, cutLocally: boolean): string | null {
  if (!prepared.truncated && !cutLocally) return null;
  const suffix = cutLocally ? "" : `（共 ${prepared.total} 句）`;
  return `选中的文本较长，只分析前 ${prepared.sentences.length} 句${suffix}。剩下的部分请分段选择。`;
}

function loadingItem(text: string): PanelItem {
  return {
    text,
    status: "loading",
    result: null,
    aligned: false,
    problems: [],
    error: null,
    error_kind: null,
    balance: null,
    estimated_cost: null,
    retry: true,
  };
}

function isIndex(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

export class AnalysisController {
  session: AnalysisSession | null = null;
  current: string | null = null;
  prepareAbort: AbortController | null = null;
  showingLoginGate = false;
  labelLang: LabelLanguage = "en";

  constructor(
    private readonly auth: AccountSession,
    private readonly cache: ResultCache,
    private readonly panel: PanelProxy,
    private readonly actions: ControllerActions,
  ) {}

  /** A new selection: its first state is issued before the panel is shown with a new generation. */
  analyze(text: string): void {
    this.panel.setPinned(false);
    this.current = text;
    this.run(text);
    this.panel.show();
  }

  /** The host could not copy the selection. */
  selectionFailed(message: string): void {
    this.dismissed();
    this.panel.setPinned(false);
    this.showGate({ kind: "other", message, retry: false });
    this.panel.show();
  }

  /** A new sign-in arrived while this selection may be waiting for one. */
  signedIn(): void {
    if (!this.panel.visible || this.current === null) return;
    if (this.session !== null) this.session.resumeAfterSignIn();
    else if (this.showingLoginGate) this.run(this.current);
  }

  /** The panel closed or was hidden for the current showing: the selection's work ends. */
  dismissed(): void {
    this.prepareAbort?.abort();
    this.prepareAbort = null;
    this.session?.cancel();
    this.session = null;
    this.current = null;
    this.showingLoginGate = false;
  }

  /** A message from the panel page. */
  handle(message: unknown): void {
    if (typeof message !== "object" || message === null) return;
    const { type, index, value } = message as { type?: unknown; index?: unknown; value?: unknown };
    switch (type) {
      case "request":
        if (isIndex(index)) this.session?.request(index);
        break;
      case "retry":
        if (isIndex(index)) this.session?.retry(index);
        break;
      case "reload":
        if (this.current !== null) this.run(this.current);
        break;
      case "login":
        this.act("open_login", this.actions.login());
        break;
      case "recharge":
        this.act("open_recharge", this.actions.recharge());
        break;
      case "height":
        if (typeof value === "number" && Number.isFinite(value) && value >= 0) this.panel.resize(value);
        break;
      case "close":
        this.dismissed();
        this.panel.hide();
        break;
      case "pin":
        if (typeof value === "boolean") this.panel.setPinned(value);
        break;
      default:
        break;
    }
  }

  private run(text: string): void {
    this.session?.cancel();
    this.session = null;
    this.prepareAbort?.abort();
    this.prepareAbort = null;
    this.showingLoginGate = false;

    const display = displayText(text);
    if (!this.auth.isSignedIn) {
      this.showGate({ kind: "login", text: display });
      this.showingLoginGate = true;
      return;
    }
    this.panel.setState({
      mode: "single",
      items: [loadingItem(display)],
      label_lang: this.labelLang,
      billing: this.initialBilling(),
    });
    const points = Array.from(text);
    const cutLocally = points.length > PREPARE_CAP;
    const prepareText = cutLocally ? points.slice(0, PREPARE_CAP).join("") : text;
    const abort = new AbortController();
    this.prepareAbort = abort;
    void this.prepare(text, prepareText, cutLocally, display, abort.signal);
  }

  private async prepare(
    text: string,
    prepareText: string,
    cutLocally: boolean,
    display: string,
    signal: AbortSignal,
  ): Promise<void> {
    let prepared: PreparedText;
    try {
      const stored = await this.cache.prepared(prepareText);
      if (stored !== null) {
        void this.cache.touchSelection(prepareText);
        prepared = stored;
      } else {
        prepared = await this.auth.api.prepare(prepareText, signal);
        await this.cache.storePrepared(prepared, prepareText);
      }
    } catch (reason) {
      if (signal.aborted || this.current !== text) return;
      this.prepareFailed(reason, display);
      return;
    }
    if (signal.aborted || this.current !== text) return;
    this.startSession(prepared, cutLocally);
  }

  private startSession(prepared: PreparedText, cutLocally: boolean): void {
    if (prepared.sentences.length === 0) {
      this.showGate({ kind: "other", message: NO_SENTENCES_MESSAGE, retry: false });
      return;
    }
    const session = new AnalysisSession(prepared.sentences, this.auth.api, this.cache, this.auth.account?.credits ?? null);
    this.session = session;
    session.onUpdate = (index, job) => {
      if (this.session === session) this.panel.updateItem(index, panelItem(job));
    };
    session.onBilling = (billing) => {
      if (this.session !== session) return;
      this.panel.setBilling(billing);
      if (billing.balance !== null) this.auth.updateBalance(billing.balance);
    };
    session.onAuthExpired = () => this.auth.sessionExpired();
    this.panel.setState({
      mode: session.isParagraph ? "paragraph" : "single",
      items: session.items.map(panelItem),
      label_lang: this.labelLang,
      notice: truncationNotice(prepared, cutLocally),
      billing: this.initialBilling(),
    });
    void session.start();
  }

  private prepareFailed(reason: unknown, display: string): void {
    const message = errorMessage(reason);
    if (isAPIError(reason, "unauthorized")) {
      this.auth.sessionExpired();
      this.showGate({ kind: "auth", text: display });
      this.showingLoginGate = true;
    } else if (isAPIError(reason, "network")) {
      this.showGate({ kind: "network", message });
    } else if (isAPIError(reason, "insufficientCredits")) {
      this.showGate({ kind: "credits", balance: reason.info.balance, estimated_cost: reason.info.estimatedCost });
    } else if (isUnanalysableText(reason)) {
      this.showGate({ kind: "other", message, retry: false });
    } else {
      this.showGate({ kind: "other", message });
    }
  }

  private showGate(gate: PanelGate): void {
    this.panel.setState({ mode: "gate", items: [], label_lang: this.labelLang, gate });
  }

  private initialBilling(): PanelBilling | null {
    const account = this.auth.account;
    return account === null ? null : { charged: null, balance: account.credits, cached: false, local: false };
  }

  private act(what: string, pending: Promise<void>): void {
    pending.catch((reason: unknown) => console.error(`Parsolet: ${what} failed:`, errorMessage(reason)));
  }
}

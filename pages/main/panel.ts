// The main page's representative of the panel: calls into the panel page wait until it has said
// `ready`; the panel window commands go to the host at once, with the showing's generation.

import {
  errorMessage,
  panelCommands,
  type PanelBilling,
  type PanelCommands,
  type PanelFunction,
  type PanelItem,
  type PanelState,
} from "../platform";

interface PanelCall {
  fn: PanelFunction;
  args: unknown[];
}

export class PanelProxy {
  ready = false;
  queue: PanelCall[] = [];
  visible = false;
  generation = 0;
  pinned = false;

  constructor(private readonly host: PanelCommands = panelCommands) {}

  /** Replaces the panel's whole state; calls still waiting for `ready` are superseded. */
  setState(state: PanelState): void {
    this.queue = [];
    this.call("setState", [{ ...state, pinned: this.pinned }]);
  }

  updateItem(index: number, item: PanelItem): void {
    this.call("updateItem", [index, item]);
  }

  setBilling(billing: PanelBilling): void {
    this.call("setBilling", [billing]);
  }

  /** The panel page is set up: the waiting calls go out in order. */
  markReady(): void {
    this.ready = true;
    const waiting = this.queue;
    this.queue = [];
    for (const call of waiting) this.send(call);
  }

  /** A new showing, with a new generation. */
  show(): void {
    this.visible = true;
    this.generation += 1;
    this.run("panel_show", this.host.show(this.generation));
  }

  hide(): void {
    this.visible = false;
    this.pinned = false;
    this.run("panel_hide", this.host.hide(this.generation));
  }

  setPinned(pinned: boolean): void {
    this.pinned = pinned;
    this.run("panel_set_pinned", this.host.setPinned(pinned, this.generation));
  }

  /** The host hid the panel: true only for the current showing; a stale report changes nothing. */
  markHidden(generation: number): boolean {
    if (generation !== this.generation) return false;
    this.visible = false;
    this.pinned = false;
    return true;
  }

  resize(height: number): void {
    this.run("panel_resize", this.host.resize(height));
  }

  private call(fn: PanelFunction, args: unknown[]): void {
    if (this.ready) this.send({ fn, args });
    else this.queue.push({ fn, args });
  }

  private send(call: PanelCall): void {
    this.run(`le-call ${call.fn}`, this.host.call(call.fn, call.args));
  }

  private run(what: string, pending: Promise<void>): void {
    pending.catch((reason: unknown) => console.error(`Parsolet: ${what} failed:`, errorMessage(reason)));
  }
}

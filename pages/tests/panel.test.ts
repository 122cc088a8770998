import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { PanelProxy } from "../main/panel";
import type { PanelState } from "../platform";
import { installFakeHost, panelCalls, removeHost, settle, type FakeHost } from "./fake-host";

let host: FakeHost;
let panel: PanelProxy;

beforeEach(() => {
  host = installFakeHost();
  panel = new PanelProxy();
});
afterEach(removeHost);

const state = (label: string): PanelState => ({ mode: "gate", items: [], label_lang: "en", gate: { kind: "other", message: label } });
const billing = { charged: null, balance: 5, cached: false, local: false };

test("setState before ready supersedes the queued calls; the rest wait for ready, in order", async () => {
  panel.setBilling(billing);
  panel.setState(state("first"));
  panel.setBilling(billing);
  panel.setState(state("second"));
  panel.updateItem(0, { text: "A.", status: "loading", result: null, aligned: false, problems: [], error: null, error_kind: null, balance: null, estimated_cost: null, retry: true });
  await settle();
  expect(panelCalls(host)).toEqual([]);
  panel.markReady();
  panel.markReady();
  await settle();
  expect(panelCalls(host).map(([fn]) => fn)).toEqual(["setState", "updateItem"]);
  expect(panelCalls(host)[0][1]).toMatchObject({ gate: { message: "second" }, pinned: false });
});

test("once ready, calls go out at once and setState carries the pinned flag", async () => {
  panel.markReady();
  panel.setPinned(true);
  panel.setState(state("s"));
  panel.setBilling(billing);
  await settle();
  expect(panelCalls(host)).toEqual([["setState", { ...state("s"), pinned: true }], ["setBilling", billing]]);
});

test("panel commands go at once, ready or not, with the showing's generation", async () => {
  panel.show();
  panel.setPinned(true);
  panel.resize(240);
  panel.show();
  panel.hide();
  await settle();
  expect(host.invoked).toEqual([
    { cmd: "panel_show", args: { generation: 1 } },
    { cmd: "panel_set_pinned", args: { pinned: true, generation: 1 } },
    { cmd: "panel_resize", args: { height: 240 } },
    { cmd: "panel_show", args: { generation: 2 } },
    { cmd: "panel_hide", args: { generation: 2 } },
  ]);
  expect([panel.visible, panel.pinned]).toEqual([false, false]);
});

test("a panel-hidden of an older showing changes nothing; the current one ends the showing", () => {
  panel.show();
  panel.show();
  panel.setPinned(true);
  expect(panel.markHidden(1)).toBe(false);
  expect([panel.visible, panel.pinned]).toEqual([true, true]);
  expect(panel.markHidden(2)).toBe(true);
  expect([panel.visible, panel.pinned]).toEqual([false, false]);
});

test("a failing panel command is one console line", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  host.answers.panel_show = () => {
    throw new Error("no panel");
  };
  panel.show();
  await settle();
  expect(error.mock.calls).toEqual([["Parsolet: panel_show failed:", "no panel"]]);
});

import { beforeEach, expect, test } from "vitest";
import html from "../trigger/trigger.html?raw";
import { installFakeHost, settle, type FakeHost } from "./fake-host";

let host: FakeHost;

// Loads the document and runs its inline script, as the trigger window does.
beforeEach(() => {
  host = installFakeHost();
  document.documentElement.innerHTML = html.replace(/^<!doctype html>/i, "");
  const script = document.querySelector("script")?.textContent ?? "";
  new Function(script)();
});

function release(): PointerEvent {
  const event = new PointerEvent("pointerup", { bubbles: true, cancelable: true });
  document.getElementById("dot")!.dispatchEvent(event);
  return event;
}

test("a release sends the id of the last trigger-id once, then null", async () => {
  await settle();
  host.deliver("trigger-id", 41);
  host.deliver("trigger-id", 42);
  const first = release();
  release();
  expect(first.defaultPrevented).toBe(true);
  expect(host.invoked).toEqual([
    { cmd: "trigger_clicked", args: { id: 42 } },
    { cmd: "trigger_clicked", args: { id: null } },
  ]);
});

test("a press only cancels the default action", () => {
  const press = new PointerEvent("pointerdown", { bubbles: true, cancelable: true });
  document.getElementById("dot")!.dispatchEvent(press);
  expect(press.defaultPrevented).toBe(true);
  expect(host.invoked).toEqual([]);
});

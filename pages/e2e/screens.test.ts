// Screenshots of the panel's main states in light and dark, kept under e2e/artifacts.

import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type Scheme, launch, openPanel } from "./browser";
import { GATE_KINDS, NESTED_TEXT, gate, paragraph, phraseState, single, unalignedState, wordState } from "./fixtures/states";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const STATES: [string, () => unknown][] = [
  ["single-nested", () => single("en")],
  ["single-nested-zh", () => single("zh")],
  ["paragraph-credits", paragraph],
  ["single-loading", () => ({ items: [{ text: NESTED_TEXT, status: "loading" }] })],
  ...GATE_KINDS.map((kind): [string, () => unknown] => [`gate-${kind}`, () => gate(kind)]),
  ["word", wordState],
  ["phrase", phraseState],
  ["unaligned", unalignedState],
];

describe.each<Scheme>(["light", "dark"])("%s", (scheme) => {
  test.each(STATES)("%s draws within the panel's width and reports its height", async (name, state) => {
    const panel = await openPanel(browser, scheme);
    await panel.setState(state());
    await panel.shot(name);
    const heights = (await panel.posted()).filter((message) => message.type === "height");
    const body = await panel.page.evaluate(() => Math.ceil(document.body.getBoundingClientRect().height));
    expect(heights.at(-1)).toEqual({ type: "height", value: body });
    expect(await panel.page.evaluate(() => document.scrollingElement!.scrollWidth)).toBe(560);
    await panel.close();
  });
});

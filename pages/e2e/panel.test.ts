// The built panel page in Chromium: layout of the structure view, the messages it posts, and
// markup that must stay text.

import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { type Scheme, launch, openPanel } from "./browser";
import { MARKUP, cautionedState, markupStates, paragraph, single } from "./fixtures/states";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

describe.each<[Scheme, string, string, string]>([
  ["light", "rgb(83, 74, 183)", "rgb(15, 110, 86)", "rgb(153, 53, 86)"],
  ["dark", "rgb(175, 169, 236)", "rgb(93, 202, 165)", "rgb(237, 147, 177)"],
])("structure view in %s", (scheme, noun, adjective, adverbial) => {
  test("bars at their depth in their clause's colour, a tag on each clause's first block, equal heights", async () => {
    const panel = await openPanel(browser, scheme);
    await panel.setState(single("en"));
    const blocks = await panel.page.$$eval(".blk", (elements) =>
      elements.map((block) => ({
        text: block.querySelector(".txt")?.textContent,
        height: block.getBoundingClientRect().height,
        bars: [...block.querySelectorAll(".track")].map((track) => {
          const bar = track.querySelector(".bar");
          return bar ? getComputedStyle(bar).backgroundColor : "-";
        }),
        tags: [...block.querySelectorAll(".tag")].map((tag) => tag.textContent),
      })),
    );
    const byText = Object.fromEntries(blocks.map((block) => [block.text, block]));
    expect(byText["think"].bars).toEqual(["-", "-"]);
    expect(byText["that"]).toMatchObject({ bars: [noun, "-"], tags: ["宾语从句"] });
    expect(byText["the book"]).toMatchObject({ bars: [noun, "-"], tags: [] });
    expect(byText["which"]).toMatchObject({ bars: [noun, adjective], tags: ["定语从句"] });
    expect(byText["me"]).toMatchObject({ bars: [noun, adjective], tags: [] });
    expect(byText["because"]).toMatchObject({ bars: [adverbial, "-"], tags: ["原因状语从句"] });
    expect(new Set(blocks.map((block) => block.height)).size).toBe(1);
    await panel.close();
  });
});

describe.each<[Scheme, string, string]>([
  ["light", "rgb(250, 238, 218)", "rgb(133, 79, 11)"],
  ["dark", "rgb(99, 56, 6)", "rgb(250, 199, 117)"],
])("a doubted reading in %s", (scheme, background, colour) => {
  test("says so in one warning line under the blocks and the hover line, above the sections, inside the panel", async () => {
    const panel = await openPanel(browser, scheme);
    await panel.setState(cautionedState());
    // shot() also fails when Chinese text, the caution's among it, draws as empty boxes.
    await panel.shot("caution");
    const seen = await panel.page.$eval(".caution", (caution) => {
      const box = caution.getBoundingClientRect();
      const info = document.querySelector(".info")!.getBoundingClientRect();
      const section = document.querySelector(".sec")!.getBoundingClientRect();
      const words = document.createRange();
      words.selectNodeContents(caution.querySelector(".caution-text")!);
      const style = getComputedStyle(caution);
      return {
        text: caution.textContent,
        lines: new Set([...words.getClientRects()].map((rect) => Math.round(rect.top))).size,
        mark: caution.querySelector("svg")?.getBoundingClientRect().width,
        placed: box.top >= info.bottom && box.top - info.bottom < 12 && box.bottom <= section.top,
        inside: box.height > 0 && box.left >= 0 && box.right <= document.documentElement.clientWidth,
        colours: [style.backgroundColor, style.color],
      };
    });
    expect(seen).toEqual({
      text: "这句结构较复杂，分析可能有误，请对照原句核对。",
      lines: 1,
      mark: 14,
      placed: true,
      inside: true,
      colours: [background, colour],
    });
    expect(await panel.page.isVisible(".caution")).toBe(true);
    await panel.close();
  });
});

test("labels and pattern chips switch with label_lang; hover names stay Chinese", async () => {
  const panel = await openPanel(browser);
  const read = () =>
    panel.page.evaluate(() => ({
      labels: [...document.querySelectorAll(".blk .lbl")].slice(0, 5).map((label) => label.textContent),
      chip: document.querySelector(".chips .tone-main")?.textContent,
      mod: document.querySelectorAll(".blk .lbl")[9]?.textContent,
    }));
  await panel.setState(single("en"));
  expect(await read()).toEqual({ labels: ["S", "V", "Conj", "S", "DO"], chip: "主句 S+V+O", mod: "Adv" });
  await panel.setState(single("zh"));
  expect(await read()).toEqual({ labels: ["主", "谓", "连", "主", "直宾"], chip: "主句 主+谓+宾", mod: "状" });
  await panel.page.hover(".blk:nth-child(10)");
  expect(await panel.page.textContent(".info")).toBe("really · 状语，修饰 interesting · 所属：宾语从句");
  const outline = await panel.page.$eval(".blk:nth-child(10)", (block) => getComputedStyle(block).outlineColor);
  expect(outline).toBe("rgba(0, 0, 0, 0.45)");
  await panel.shot("hover-zh");
  await panel.close();
});

test("the height follows the body, so the panel can shrink below the window's height", async () => {
  const panel = await openPanel(browser, "light", { height: 600 });
  const lastHeight = async () => {
    await panel.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    return (await panel.posted()).filter((message) => message.type === "height").at(-1)?.value as number;
  };
  await panel.setState(single("en"));
  const tall = await lastHeight();
  await panel.setState({ mode: "gate", gate: { kind: "login" } });
  const short = await lastHeight();
  expect(tall).toBeGreaterThan(600);
  expect(short).toBeLessThan(400);
  expect(short).toBe(await panel.page.evaluate(() => Math.ceil(document.body.getBoundingClientRect().height)));
  await panel.close();
});

test("paragraph cards ask for their sentence when 30 % of them comes into view", async () => {
  const panel = await openPanel(browser, "light", { height: 300 });
  const items = Array.from({ length: 12 }, (_, k) => ({ text: `Sentence number ${k + 1} waits here.`, status: "idle" }));
  items[0] = { ...items[0], status: "loading" };
  await panel.setState({ mode: "paragraph", items });
  const requests = async () =>
    (await panel.posted()).filter((message) => message.type === "request").map((message) => message.index);
  await panel.page.waitForFunction(() =>
    (window as unknown as { __posted: { type: string }[] }).__posted.some((message) => message.type === "request"),
  );
  const first = await requests();
  expect(first.length).toBeGreaterThan(0);
  expect(first).not.toContain(0);
  expect(first).not.toContain(11);
  await panel.page.$eval(".card:last-child", (card) => card.scrollIntoView());
  await panel.page.waitForFunction(() =>
    (window as unknown as { __posted: { type: string; index?: number }[] }).__posted.some(
      (message) => message.type === "request" && message.index === 11,
    ),
  );
  await panel.close();
});

test("a credits error in paragraph mode pauses the idle cards and shows the banner", async () => {
  const panel = await openPanel(browser);
  const state = paragraph();
  state.items[3] = { text: "We walked.", status: "idle" };
  await panel.setState(state);
  expect(await panel.page.isVisible(".banner")).toBe(false);
  await panel.updateItem(3, { text: "We walked.", status: "error", error_kind: "credits", balance: 120, estimated_cost: 0 });
  expect(await panel.page.$$eval(".mark-text", (marks) => marks.map((mark) => mark.textContent))).toEqual(["已暂停", "排队中"]);
  await panel.page.click(".banner .btn");
  await panel.page.click(".card:nth-child(4) .card-head");
  expect(await panel.page.textContent(".errbox-message")).toBe("当前余额 1.20 积分。充值后即可继续分析。");
  await panel.page.keyboard.press("Escape");
  const actions = (await panel.posted()).filter((message) => message.type !== "height" && message.type !== "request");
  expect(actions).toEqual([{ type: "ready" }, { type: "recharge" }, { type: "close" }]);
  await panel.close();
});

test("pin and skeleton buttons", async () => {
  const panel = await openPanel(browser);
  await panel.setState({ ...single("en"), pinned: true });
  await panel.page.click(".pin");
  await panel.page.click("text=只看主干");
  expect(await panel.page.$$eval(".blk .txt", (texts) => texts.map((text) => text.textContent))).toEqual([
    "I", "think", "that", "the book", "is", "interesting", ".",
  ]);
  expect(await panel.page.$$eval(".blk:first-child .track", (tracks) => tracks.length)).toBe(1);
  const pins = (await panel.posted()).filter((message) => message.type === "pin");
  expect(pins).toEqual([{ type: "pin", value: false }]);
  await panel.shot("skeleton");
  await panel.close();
});

describe("markup in every text field", () => {
  test.each(markupStates().map((state, k) => [k, state] as const))("state %d is drawn as text and runs nothing", async (k, state) => {
    const panel = await openPanel(browser);
    await panel.setState(state);
    // In paragraph mode, open the other cards too so that everything is drawn.
    for (const head of await panel.page.$$(".card:not(.open) .card-head")) await head.click();
    if (await panel.page.$(".blk")) await panel.page.hover(".blk");
    await panel.page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    const seen = await panel.page.evaluate((markup) => ({
      ran: (window as unknown as { __ran?: number }).__ran ?? 0,
      images: document.querySelectorAll("img").length,
      shown: document.body.textContent?.includes(markup),
    }), MARKUP);
    expect(seen).toEqual({ ran: 0, images: 0, shown: true });
    if (k === 0) await panel.shot("markup");
    await panel.close();
  });
});

test("without the bridge the page writes its messages to the console", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const lines: string[] = [];
  page.on("console", (message) => lines.push(message.text()));
  await page.goto(`${(await import("vitest")).inject("pagesUrl")}/render/index.html`);
  await page.waitForFunction(() => typeof (window as unknown as { LE?: unknown }).LE === "object");
  await page.keyboard.press("Escape");
  await expect
    .poll(() => lines.filter((line) => !line.startsWith('[le] {"type":"height"')))
    .toEqual(['[le] {"type":"ready"}', '[le] {"type":"close"}']);
  await context.close();
});

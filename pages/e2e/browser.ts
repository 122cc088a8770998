// Debian's Chromium driven by playwright-core, and the panel page opened in it with a stand-in for
// the host's bridge that records every message the page posts.

import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { type Browser, type Page, chromium } from "playwright-core";
import { inject } from "vitest";
import { expectChineseDrawn } from "./glyphs";

export const ARTIFACTS = resolve(fileURLToPath(new URL(".", import.meta.url)), "artifacts");

export async function launch(): Promise<Browser> {
  mkdirSync(ARTIFACTS, { recursive: true });
  // launch() gives every run a fresh, temporary user-data-dir of its own.
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export type Scheme = "light" | "dark";

export interface PanelPage {
  page: Page;
  /** Every message the page posted, in order. */
  posted(): Promise<Record<string, unknown>[]>;
  setState(state: unknown): Promise<void>;
  updateItem(index: number, item: unknown): Promise<void>;
  shot(name: string): Promise<void>;
  close(): Promise<void>;
}

export async function openPanel(
  browser: Browser,
  scheme: Scheme = "light",
  options: { bridge?: boolean; height?: number } = {},
): Promise<PanelPage> {
  const context = await browser.newContext({
    viewport: { width: 560, height: options.height ?? 400 },
    colorScheme: scheme,
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  if (options.bridge !== false) {
    await page.addInitScript(() => {
      const posted: unknown[] = [];
      Object.assign(window, {
        __posted: posted,
        webkit: { messageHandlers: { le: { postMessage: (message: unknown) => void posted.push(message) } } },
      });
    });
  }
  await page.goto(`${inject("pagesUrl")}/render/index.html`);
  await page.waitForFunction(() => typeof (window as unknown as { LE?: unknown }).LE === "object");
  return {
    page,
    posted: () => page.evaluate(() => (window as unknown as { __posted: Record<string, unknown>[] }).__posted),
    setState: (state) =>
      page.evaluate((s) => (window as unknown as { LE: { setState(s: unknown): void } }).LE.setState(s), state),
    updateItem: (index, item) =>
      page.evaluate(
        ([k, i]) => (window as unknown as { LE: { updateItem(k: unknown, i: unknown): void } }).LE.updateItem(k, i),
        [index, item] as const,
      ),
    shot: async (name) => {
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await page.screenshot({ path: join(ARTIFACTS, `${name}-${scheme}.png`), fullPage: true, animations: "disabled" });
      await expectChineseDrawn(page, name);
    },
    close: () => context.close(),
  };
}

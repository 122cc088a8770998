#!/usr/bin/env node
// Drawing time of the panel page in Debian's Chromium: `LE.setState` with a paragraph of 40 done
// sentences, and `LE.updateItem` on it. For each, the time until the call returns (drawing) and
// until the page posts its height report (the next display frame), over several runs.
//
//   node bench/panel-render.mjs [RUNS]      (default 30; needs `npm ci` in pages/)

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const pages = join(root, "pages");
const { chromium } = createRequire(join(pages, "package.json"))("playwright-core");
const runs = Number(process.argv[2] ?? 30);

const folder = mkdtempSync(join(tmpdir(), "parsolet-bench-"));
try {
  execFileSync(process.execPath, [join(pages, "scripts", "build.mjs"), join(folder, "bundle")], { stdio: "ignore" });
  const result = JSON.parse(readFileSync(join(pages, "e2e", "fixtures", "nested.json"), "utf8"));
  const item = (k) => ({ text: `Sentence ${k + 1}.`, status: "done", result, aligned: true, problems: [] });
  const state = { mode: "paragraph", items: Array.from({ length: 40 }, (_, k) => item(k)), billing: { charged: 480, balance: 9612 } };

  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 560, height: 720 } });
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { le: { postMessage(message) {
      if (message.type === "height" && window.__onHeight) {
        const done = window.__onHeight;
        window.__onHeight = null;
        done();
      }
    } } } };
  });
  await page.goto(pathToFileURL(join(folder, "bundle", "render", "index.html")).href);
  await page.waitForFunction(() => typeof window.LE === "object");

  const times = await page.evaluate(async ({ state, runs }) => {
    const measure = async (call) => {
      const drawn = [];
      const reported = [];
      for (let i = 0; i < runs; i++) {
        const start = performance.now();
        const report = new Promise((done) => (window.__onHeight = done));
        call(i);
        drawn.push(performance.now() - start);
        await report;
        reported.push(performance.now() - start);
      }
      return { drawn, reported };
    };
    const setState = await measure(() => window.LE.setState(state));
    const updateItem = await measure((i) =>
      window.LE.updateItem(20, { ...state.items[20], status: i % 2 ? "done" : "loading" }));
    return { setState, updateItem };
  }, { state, runs });
  await browser.close();

  const stats = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms`;
  };
  for (const [name, { drawn, reported }] of Object.entries(times)) {
    console.log(`${name} (40 done sentences, ${runs} runs): drawn ${stats(drawn)}; height report ${stats(reported)}`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}

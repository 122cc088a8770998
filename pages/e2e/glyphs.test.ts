// The screenshots' check for Chinese drawn as empty boxes: quiet with the fonts this machine's
// set-up installs, and loud in a browser that sees only a Latin font, as on a fresh machine
// without a CJK font.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { type Browser, chromium } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launch } from "./browser";
import { missingGlyphs } from "./glyphs";

const LABELS = "<h1>句子分析</h1><p><button>重试</button> Sentence <b>主语</b>，谓语。</p>";

async function labelsIn(browser: Browser, pattern = ""): Promise<string[]> {
  const page = await browser.newPage();
  try {
    await page.setContent(`<body style="font-family: system-ui, sans-serif">${LABELS}</body>`);
    return await missingGlyphs(page, pattern);
  } finally {
    await page.close();
  }
}

describe("with the installed fonts", () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
  });

  test("Chinese labels are drawn", async () => {
    expect(await labelsIn(browser)).toEqual([]);
  });

  test("a character that no font has is found", async () => {
    const page = await browser.newPage();
    await page.setContent("<p>a \u{10FFFC} b</p><p>plain</p>");
    expect(await missingGlyphs(page, "[\\u{10FFFC}]")).toEqual(["a \u{10FFFC} b"]);
    await page.close();
  });
});

describe("with only a Latin font, as on a machine without a CJK font", () => {
  let browser: Browser;
  let folder = "";
  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), "parsolet-fonts-"));
    const config = join(folder, "fonts.conf");
    writeFileSync(
      config,
      `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>${folder}/cache</cachedir>
</fontconfig>
`,
    );
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
      env: { ...process.env, FONTCONFIG_FILE: config },
    });
  });
  afterAll(async () => {
    await browser?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test("every Chinese text is reported", async () => {
    expect(await labelsIn(browser)).toEqual(["句子分析", "重试", "主语", "，谓语。"]);
  });
});

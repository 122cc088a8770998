// The check that Chinese text on a page is drawn with a real font (missing-glyphs.js), for the
// screenshots: a screenshot of empty boxes is a failure, not a picture.

import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";

const SOURCE = readFileSync(new URL("./missing-glyphs.js", import.meta.url), "utf8");

/** The texts on `page` whose characters (`pattern`, by default Chinese ones) draw as missing glyphs. */
export function missingGlyphs(page: Page, pattern = ""): Promise<string[]> {
  return page.evaluate(`(${SOURCE})(${JSON.stringify(pattern)})`) as Promise<string[]>;
}

/** Throws, naming the texts, when any Chinese text on `page` draws as missing glyphs. */
export async function expectChineseDrawn(page: Page, shot: string): Promise<void> {
  const faults = await missingGlyphs(page);
  if (faults.length > 0) throw new Error(`${shot}: Chinese text drawn as empty boxes: ${JSON.stringify(faults)}`);
}

// Draws the bundle's two pictures into pages/public/ with ImageMagick's `convert`. Run it only to
// change them: the PNGs are committed, so a build never needs ImageMagick.
//
//   node pages/scripts/make-pictures.mjs

import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const publicDir = resolve(dirname(fileURLToPath(import.meta.url)), "..", "public");
const GREEN = "#33a66d";
const INK = "#1f1e1d";

// The book of the trigger button (24 × 24 units), without its title bar: the letter goes there.
const BOOK =
  "M6 2.5h11.5A1.5 1.5 0 0 1 19 4v16a1.5 1.5 0 0 1-1.5 1.5H6A2.5 2.5 0 0 1 3.5 19V5A2.5 2.5 0 0 1 6 2.5Z" +
  "m0 15A1.5 1.5 0 0 0 4.5 19 1.5 1.5 0 0 0 6 20.5h11v-3H6Z";
// A capital A on the cover, with its counter as a second contour.
const LETTER = "M8.6 15L10.95 5.2H12.75L15.1 15H13.45L12.95 12.8H10.75L10.25 15Z M11.1 11.3H12.6L11.85 7.9Z";

function convert(args, file) {
  execFileSync("convert", [...args, "-strip", `PNG32:${join(publicDir, file)}`], { stdio: "inherit" });
}

// 256 × 256: a green rounded square holding a white book that bears the letter A.
function appIcon() {
  const scale = 7;
  const offset = 128 - 12 * scale;
  convert(
    [
      "-size", "256x256", "xc:none",
      "-fill", GREEN, "-draw", "roundrectangle 8,8 247,247 52,52",
      "-fill", "white",
      "-draw", `fill-rule evenodd translate ${offset},${offset} scale ${scale},${scale} path '${BOOK}'`,
      "-fill", GREEN,
      "-draw", `fill-rule evenodd translate ${offset},${offset} scale ${scale},${scale} path '${LETTER}'`,
    ],
    "app-icon.png",
  );
}

// A deterministic generator, so that the picture comes out the same every time.
function* randomBits(seed) {
  let state = seed >>> 0;
  for (;;) {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t ^= t + Math.imul(t ^ (t >>> 7), 61 | t);
    yield ((t ^ (t >>> 14)) >>> 0) % 2 === 1;
  }
}

// 648 × 650: a contact card's square code of our own pattern (it encodes nothing) with the green
// mark in its middle.
function contactCode() {
  const modules = 29;
  const cell = 20;
  const left = (648 - modules * cell) / 2;
  const top = (650 - modules * cell) / 2;
  const bits = randomBits(20240611);
  const dark = Array.from({ length: modules }, () => Array(modules).fill(false));

  const finder = (row, col) => {
    for (let r = 0; r < 7; r++)
      for (let c = 0; c < 7; c++) {
        const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
        dark[row + r][col + c] = ring !== 2;
      }
  };
  const reserved = (r, c) => {
    const nearCorner = (r < 8 && c < 8) || (r < 8 && c >= modules - 8) || (r >= modules - 8 && c < 8);
    const centre = Math.abs(r - 14) <= 3 && Math.abs(c - 14) <= 3;
    return nearCorner || centre || r === 6 || c === 6;
  };
  for (let r = 0; r < modules; r++)
    for (let c = 0; c < modules; c++) {
      if (r === 6 || c === 6) dark[r][c] = (r + c) % 2 === 0;
      else if (!reserved(r, c)) dark[r][c] = bits.next().value;
    }
  finder(0, 0);
  finder(0, modules - 7);
  finder(modules - 7, 0);

  const draws = [];
  for (let r = 0; r < modules; r++)
    for (let c = 0; c < modules; c++)
      if (dark[r][c] && !(Math.abs(r - 14) <= 3 && Math.abs(c - 14) <= 3)) {
        const x = left + c * cell;
        const y = top + r * cell;
        draws.push(`rectangle ${x},${y} ${x + cell - 1},${y + cell - 1}`);
      }
  const mid = left + 14.5 * cell;
  const midY = top + 14.5 * cell;
  convert(
    [
      "-size", "648x650", "xc:white",
      "-fill", INK, "-draw", draws.join(" "),
      "-fill", "white", "-draw", `roundrectangle ${mid - 62},${midY - 62} ${mid + 62},${midY + 62} 18,18`,
      "-fill", GREEN, "-draw", `roundrectangle ${mid - 52},${midY - 52} ${mid + 52},${midY + 52} 14,14`,
      "-fill", "white",
      "-draw", `fill-rule evenodd translate ${mid - 12 * 3.6},${midY - 12 * 3.6} scale 3.6,3.6 path '${BOOK}'`,
      "-fill", GREEN,
      "-draw", `fill-rule evenodd translate ${mid - 12 * 3.6},${midY - 12 * 3.6} scale 3.6,3.6 path '${LETTER}'`,
    ],
    "wechat-qr.png",
  );
}

appIcon();
contactCode();

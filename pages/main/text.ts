// The English test and the display form of a selection.

/** Longest display text, in code points, before "…" is appended. */
export const DISPLAY_CUT = 300;

const WHITE_SPACE_CLASS = "\\u0009-\\u000D\\u0020\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF";
const WHITE_SPACE_RUN = new RegExp(`[${WHITE_SPACE_CLASS}]+`, "u");
const EDGE_WHITE_SPACE = new RegExp(`^[${WHITE_SPACE_CLASS}]+|[${WHITE_SPACE_CLASS}]+$`, "gu");

/** Removes white space (the set above, which includes U+FEFF and U+3000) from both ends. */
export function trimWhiteSpace(text: string): string {
  return text.replace(EDGE_WHITE_SPACE, "");
}

function isLatin(code: number): boolean {
  return (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

function isCjk(code: number): boolean {
  return (
    (code >= 0x3040 && code <= 0x30ff) ||
    (code >= 0x3400 && code <= 0x4dbf) ||
    (code >= 0x4e00 && code <= 0x9fff) ||
    (code >= 0xac00 && code <= 0xd7af)
  );
}

/** English when there is at least one Latin letter and at most one CJK character per three of them. */
export function isEnglishText(text: string): boolean {
  let latin = 0;
  let cjk = 0;
  for (const char of text) {
    const code = char.codePointAt(0)!;
    if (isLatin(code)) latin += 1;
    else if (isCjk(code)) cjk += 1;
  }
  return latin >= 1 && 3 * cjk <= latin;
}

/** The text on one line with single blanks, cut to 300 code points with "…" appended. */
export function displayText(text: string): string {
  const joined = text
    .split(WHITE_SPACE_RUN)
    .filter((piece) => piece !== "")
    .join(" ");
  const points = Array.from(joined);
  return points.length > DISPLAY_CUT ? `${points.slice(0, DISPLAY_CUT).join("")}…` : joined;
}

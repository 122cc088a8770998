// Which Chinese texts on the page draw as the missing-glyph box, or as nothing: a machine without
// a font for them shows every label as a row of empty boxes. For each font in use, one Chinese
// character of a text set in it is drawn on a canvas (which falls back through the same fonts as
// the text) and compared with what that font draws for a character no font has.
//
// A function expression, evaluated in a page as `(source)(pattern)` by the browser tests and the
// desktop tour. `pattern`: the characters to look at (a regular expression's source); by default
// CJK ideographs, CJK punctuation and full-width forms. Answers the affected texts, shortened.
(pattern) => {
  const wanted = new RegExp(pattern || "[\\u3400-\\u9fff\\u3000-\\u303f\\uff01-\\uff5e]", "u");
  const size = 48;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (font, text) => {
    context.clearRect(0, 0, size, size);
    context.font = font;
    context.fillStyle = "#000";
    context.textBaseline = "top";
    context.fillText(text, 4, 4);
    return context.getImageData(0, 0, size, size).data;
  };
  const blank = (pixels) => pixels.every((value, i) => i % 4 !== 3 || value === 0);
  const same = (a, b) => a.length === b.length && a.every((value, i) => value === b[i]);
  const faults = [];
  const checked = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const found = node.data.match(wanted);
    const element = node.parentElement;
    if (!found || !element || element.getClientRects().length === 0) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== "visible") continue;
    const font = `${style.fontStyle} ${style.fontWeight} 32px ${style.fontFamily}`;
    if (checked.has(font + found[0])) continue;
    checked.add(font + found[0]);
    const glyph = draw(font, found[0]);
    if (blank(glyph) || same(glyph, draw(font, "\u{10FFFD}"))) faults.push(node.data.trim().slice(0, 40));
  }
  return faults;
}

// Building elements. Text always goes in as text nodes; the icons are drawn from our own path data
// with createElementNS, so the page never parses markup.

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  ...children: (Node | string | null | undefined | false)[]
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    element.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return element;
}

export type IconName =
  | "user"
  | "coins"
  | "wifi-off"
  | "alert"
  | "eye"
  | "eye-off"
  | "pin"
  | "chevron-up"
  | "chevron-down";

// 24×24 stroked outlines.
const ICONS: Record<IconName, { paths: string[]; circles?: [number, number, number][] }> = {
  user: { paths: ["M4 20c0-4 3.6-6.5 8-6.5s8 2.5 8 6.5"], circles: [[12, 8, 4]] },
  coins: {
    paths: [
      "M4 7c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z",
      "M4 7v5c0 1.7 3.6 3 8 3s8-1.3 8-3V7",
      "M4 12v5c0 1.7 3.6 3 8 3s8-1.3 8-3v-5",
    ],
  },
  "wifi-off": {
    paths: ["M2 8.8a15 15 0 0 1 4.2-2.6", "M10.7 5.1A15 15 0 0 1 22 8.8", "M5 12.6a10 10 0 0 1 5-2.5", "M16.3 11a10 10 0 0 1 2.7 1.6", "M8.5 16.2a5 5 0 0 1 7 0", "M12 20h.01", "M3 3l18 18"],
  },
  alert: { paths: ["M12 8v5", "M12 16.5h.01"], circles: [[12, 12, 9]] },
  eye: { paths: ["M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"], circles: [[12, 12, 3]] },
  "eye-off": {
    paths: ["M9.9 5.2A9.5 9.5 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-2.4 3.3", "M6.6 6.6C3.8 8.4 2 12 2 12s3.6 7 10 7c1.9 0 3.6-.6 5-1.5", "M9.9 9.9a3 3 0 0 0 4.2 4.2", "M3 3l18 18"],
  },
  pin: { paths: ["M9 4h6", "M10 4v6l-3 3.5h10L14 10V4", "M12 13.5V20"] },
  "chevron-up": { paths: ["M6 15l6-6 6 6"] },
  "chevron-down": { paths: ["M6 9l6 6 6-6"] },
};

const SVG = "http://www.w3.org/2000/svg";

export function icon(name: IconName, size = 16): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "2");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "icon");
  const desc = ICONS[name];
  for (const d of desc.paths) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    svg.append(path);
  }
  for (const [cx, cy, r] of desc.circles ?? []) {
    const circle = document.createElementNS(SVG, "circle");
    circle.setAttribute("cx", String(cx));
    circle.setAttribute("cy", String(cy));
    circle.setAttribute("r", String(r));
    svg.append(circle);
  }
  return svg;
}

export function spinner(): HTMLElement {
  const element = h("span", "spinner");
  element.setAttribute("aria-hidden", "true");
  return element;
}

// Presentational components shared by the login, recharge and settings pages, and the date-time
// formatter they share. They hold no account state and reach no host; their look is in theme.css.

import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** A date-time text in local time as "2025-03-07 09:05"; empty for nothing or a text that is no date. */
export function formatDateTime(value: string | null | undefined): string {
  if (value === null || value === undefined || value === "") return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  const day = `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
  return `${day} ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

export function PageTitle({ children }: { children: ComponentChildren }) {
  return <h1 class="ui-page-title">{children}</h1>;
}

export function MutedText({ children, class: extra }: { children: ComponentChildren; class?: string }) {
  return <p class={extra ? `ui-muted ${extra}` : "ui-muted"}>{children}</p>;
}

export function Card({ title, children, class: extra }: { title?: string; children: ComponentChildren; class?: string }) {
  const box = <div class={extra ? `ui-card ${extra}` : "ui-card"}>{children}</div>;
  if (title === undefined) return box;
  return (
    <section>
      <h2 class="ui-card-title">{title}</h2>
      {box}
    </section>
  );
}

export function Spinner() {
  return <div class="ui-spinner" role="status" aria-label="加载中" />;
}

export function EmptyState({ text }: { text: string }) {
  return <p class="ui-empty">{text}</p>;
}

export function BackButton({ onClick, text }: { onClick: () => void; text: string }) {
  return (
    <button type="button" class="ui-back" onClick={onClick}>
      <span aria-hidden="true">‹</span>
      {text}
    </button>
  );
}

/**
 * A modal over the whole window. Escape anywhere and a click on the overlay call `onClose`; the
 * element inside marked `data-autofocus` (else the first button) takes the focus when it opens.
 */
export function Dialog({
  onClose,
  label,
  width = "20rem",
  children,
}: {
  onClose: () => void;
  label: string;
  width?: string;
  children: ComponentChildren;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    const first = panel.current?.querySelector<HTMLElement>("[data-autofocus]") ?? panel.current?.querySelector("button");
    first?.focus();
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div
      class="ui-overlay"
      onClick={(event) => {
        if (event.target === event.currentTarget) close.current();
      }}
    >
      <div ref={panel} class="ui-dialog" role="dialog" aria-modal="true" aria-label={label} style={{ width }}>
        {children}
      </div>
    </div>
  );
}

/** The person glyph of the account badges. */
export function PersonGlyph() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round">
      <circle cx="12" cy="8" r="4" />
      <path d="M4.5 20c1.4-3.6 4.2-5.4 7.5-5.4s6.1 1.8 7.5 5.4" />
    </svg>
  );
}

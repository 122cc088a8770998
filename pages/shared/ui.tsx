// Small presentational components shared by the login, recharge and settings pages. They hold no
// state and reach no host; their look is in theme.css.

import type { ComponentChildren } from "preact";

export function PageTitle({ children }: { children: ComponentChildren }) {
  return <h1 class="ui-page-title">{children}</h1>;
}

export function MutedText({ children }: { children: ComponentChildren }) {
  return <p class="ui-muted">{children}</p>;
}

export function Card({ title, children }: { title?: string; children: ComponentChildren }) {
  const box = <div class="ui-card">{children}</div>;
  if (title === undefined) return box;
  return (
    <section>
      <h2 class="ui-card-title">{title}</h2>
      {box}
    </section>
  );
}

export function Button({
  variant = "secondary",
  disabled = false,
  onClick,
  children,
}: {
  variant?: "primary" | "secondary";
  disabled?: boolean;
  onClick?: () => void;
  children: ComponentChildren;
}) {
  const cls = variant === "primary" ? "ui-button ui-button-primary" : "ui-button";
  return (
    <button type="button" class={cls} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

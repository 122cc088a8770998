// Formatting of credits, money and ranges, shared by the main page and the account pages.

import type { CostRange, Order } from "./records";

function groupDigits(whole: number): string {
  return String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** Hundredths of a credit as credits: 9612 → "96.12", 9600 → "96", 123456 → "1,234.56". */
export function formatCredits(hundredths: number): string {
  const sign = hundredths < 0 ? "-" : "";
  const amount = Math.abs(Math.trunc(hundredths));
  const rest = amount % 100;
  return `${sign}${groupDigits(Math.floor(amount / 100))}${rest === 0 ? "" : `.${twoDigits(rest)}`}`;
}

/** "0.03" for one cost, "0.03–0.12" for a range. */
export function formatCostRange(range: CostRange): string {
  if (range.min === range.max) return formatCredits(range.min);
  return `${formatCredits(range.min)}–${formatCredits(range.max)}`;
}

/** Rounds to a step that grows with the value (1, 10, then 100), halves upward, never below 1. */
function roughCount(value: number): number {
  const step = value < 100 ? 1 : value < 1000 ? 10 : 100;
  return Math.max(1, Math.floor(value / step + 0.5) * step);
}

/** About how many sentences a balance pays for: "12", or "30–120". */
export function formatAffordableSentences(credits: number, range: CostRange): string {
  const low = groupDigits(roughCount(credits / range.max));
  const high = groupDigits(roughCount(credits / range.min));
  return low === high ? low : `${low}–${high}`;
}

/** Fen as yuan with two decimals and no grouping: 990 → "¥9.90". */
export function formatYuan(fen: number): string {
  const amount = Math.trunc(fen);
  const sign = amount < 0 ? "-" : "";
  const absolute = Math.abs(amount);
  return `¥${sign}${Math.trunc(absolute / 100)}.${twoDigits(absolute % 100)}`;
}

export function orderTotalCredits(order: Pick<Order, "credits" | "bonusCredits">): number {
  return order.credits + order.bonusCredits;
}

const LEDGER_REASONS: Record<string, string> = {
  signup_bonus: "注册赠送",
  analysis: "句子分析",
  refund: "退回",
  recharge: "充值",
  admin_adjust: "人工调整",
};

export function ledgerReasonLabel(reason: string): string {
  if (reason === "") return "余额变动";
  return Object.hasOwn(LEDGER_REASONS, reason) ? LEDGER_REASONS[reason] : reason;
}

const ORDER_STATUS_LABELS: Record<string, string> = {
  paid: "已到账",
  pending: "待支付",
  closed: "已关闭",
  refunding: "退款中",
  refunded: "已退款",
};

export function orderStatusLabel(status: string): string {
  return Object.hasOwn(ORDER_STATUS_LABELS, status) ? ORDER_STATUS_LABELS[status] : "处理中";
}

// Decoding the service's answers into page records. Members are read by their snake_case name and,
// only when that member is absent, by its camelCase twin. A member present with null or with the
// wrong type counts as missing, and then no twin is tried.

import type {
  Account,
  AnalysisResponse,
  AuthResult,
  CostRange,
  CreditPackage,
  ErrorBody,
  Estimate,
  LedgerEntry,
  LedgerPage,
  Order,
  OrderPage,
  OrderStatus,
  OrderStatusName,
  PlacedOrder,
  PreparedText,
  RechargeCatalog,
  ReleaseInfo,
  SignupBonusSkipped,
} from "./records";

/** A decoder's failure: a required member is missing. */
export class DecodeError extends Error {
  constructor(member: string) {
    super(`missing ${member}`);
    this.name = "DecodeError";
  }
}

type Members = Record<string, unknown>;

function isObject(value: unknown): value is Members {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function camelCase(name: string): string {
  return name.replace(/_([a-z])/g, (_match, letter: string) => letter.toUpperCase());
}

/**
 * The raw value of a member: the snake_case member when present (null included), else its
 * camelCase twin, else undefined. Anything that is not an object reads as having no members.
 */
export function readField(source: unknown, name: string): unknown {
  if (!isObject(source)) return undefined;
  if (Object.hasOwn(source, name)) return source[name];
  const twin = camelCase(name);
  return Object.hasOwn(source, twin) ? source[twin] : undefined;
}

export function readInteger(source: unknown, name: string): number | undefined {
  const value = readField(source, name);
  return typeof value === "number" && Number.isInteger(value) ? value : undefined;
}

export function readText(source: unknown, name: string): string | undefined {
  const value = readField(source, name);
  return typeof value === "string" ? value : undefined;
}

export function readFlag(source: unknown, name: string): boolean | undefined {
  const value = readField(source, name);
  return typeof value === "boolean" ? value : undefined;
}

/** A date text that the web platform can parse, passed on as received. */
export function readDate(source: unknown, name: string): string | undefined {
  const value = readField(source, name);
  return typeof value === "string" && value !== "" && !Number.isNaN(Date.parse(value)) ? value : undefined;
}

/** An id given as text, or as an integer written in decimal. */
export function readIdText(source: unknown, name: string): string | undefined {
  const value = readField(source, name);
  if (typeof value === "string") return value;
  return typeof value === "number" && Number.isInteger(value) ? String(value) : undefined;
}

function required<T>(value: T | undefined, member: string): T {
  if (value === undefined) throw new DecodeError(member);
  return value;
}

function readArray(source: unknown, name: string): unknown[] | undefined {
  const value = readField(source, name);
  return Array.isArray(value) ? value : undefined;
}

export function decodeCostRange(source: unknown): CostRange | null {
  const min = readInteger(source, "min");
  const max = readInteger(source, "max");
  if (min === undefined || max === undefined || min <= 0 || max < min) return null;
  return { min, max };
}

export function decodeAccount(source: unknown): Account {
  return {
    email: required(readText(source, "email"), "email"),
    credits: required(readInteger(source, "credits"), "credits"),
    costRange: decodeCostRange(readField(source, "cost_range")),
  };
}

const SKIPPED_REASONS: readonly SignupBonusSkipped[] = ["device", "ip", "no_device"];

export function decodeAuthResult(source: unknown): AuthResult {
  const token = required(readText(source, "token"), "token");
  const user = readField(source, "user");
  if (!isObject(user)) throw new DecodeError("user");
  const skipped = readText(source, "signup_bonus_skipped");
  return {
    token,
    account: decodeAccount(user),
    signupBonus: readInteger(source, "signup_bonus") ?? 0,
    signupBonusSkipped: SKIPPED_REASONS.find((reason) => reason === skipped) ?? null,
  };
}

export function decodePreparedText(source: unknown): PreparedText {
  const sentences = readArray(source, "sentences");
  if (sentences === undefined || !sentences.every((sentence) => typeof sentence === "string")) {
    throw new DecodeError("sentences");
  }
  return {
    sentences: sentences as string[],
    truncated: readFlag(source, "truncated") ?? false,
    total: readInteger(source, "total") ?? sentences.length,
  };
}

/** The string elements of an array member, in order; empty when it is not an array. */
function readTexts(source: unknown, name: string): string[] {
  return (readArray(source, name) ?? []).filter((element): element is string => typeof element === "string");
}

export function decodeAnalysisResponse(source: unknown): AnalysisResponse {
  const result = readField(source, "result");
  if (result === undefined || result === null) throw new DecodeError("result");
  return {
    result,
    aligned: readFlag(source, "aligned") ?? false,
    problems: readTexts(source, "problems"),
    charged: readInteger(source, "charged") ?? 0,
    balance: readInteger(source, "balance") ?? null,
    cached: readFlag(source, "cached") ?? false,
    local: false,
  };
}

export function decodeEstimate(source: unknown): Estimate {
  return {
    chars: required(readInteger(source, "chars"), "chars"),
    credits: required(readInteger(source, "credits"), "credits"),
    maxChars: required(readInteger(source, "max_chars"), "max_chars"),
  };
}

/** The `error` member of a failed answer's body, or null when it is missing or not an object. */
export function decodeErrorBody(body: unknown): ErrorBody | null {
  const error = readField(body, "error");
  if (!isObject(error)) return null;
  return {
    code: readText(error, "code") ?? null,
    message: readText(error, "message") ?? null,
    balance: readInteger(error, "balance") ?? readInteger(error, "credits") ?? null,
    estimatedCost: readInteger(error, "estimated_cost") ?? null,
    retryAfter: readInteger(error, "retry_after") ?? null,
  };
}

export function decodeLedgerEntry(source: unknown): LedgerEntry {
  return {
    id: readIdText(source, "id") ?? crypto.randomUUID(),
    delta: required(readInteger(source, "delta"), "delta"),
    balanceAfter: readInteger(source, "balance_after") ?? 0,
    reason: readText(source, "reason") ?? "",
    note: readText(source, "note") ?? null,
    createdAt: readDate(source, "created_at") ?? null,
  };
}

export function decodeLedgerPage(source: unknown): LedgerPage {
  const items = readArray(source, "items") ?? readArray(source, "entries") ?? [];
  return { items: items.map(decodeLedgerEntry), nextCursor: readIdText(source, "next_cursor") ?? null };
}

const ORDER_STATUSES: readonly OrderStatusName[] = ["pending", "paid", "closed", "refunding", "refunded"];

export function decodeOrder(source: unknown): Order {
  const status = readText(source, "status");
  return {
    id: required(readText(source, "out_trade_no") ?? readIdText(source, "id"), "out_trade_no"),
    packageName: readText(source, "package_name") ?? null,
    amountCents: readInteger(source, "amount_cents") ?? readInteger(source, "price_cents") ?? 0,
    credits: readInteger(source, "credits") ?? 0,
    bonusCredits: readInteger(source, "bonus_credits") ?? 0,
    status: ORDER_STATUSES.find((name) => name === status) ?? "other",
    createdAt: readDate(source, "created_at") ?? null,
    paidAt: readDate(source, "paid_at") ?? null,
    expiresAt: readDate(source, "expires_at") ?? null,
  };
}

export function decodeOrderPage(source: unknown): OrderPage {
  const items = readArray(source, "items") ?? readArray(source, "orders") ?? [];
  return { items: items.map(decodeOrder), nextCursor: readIdText(source, "next_cursor") ?? null };
}

export function decodeCreditPackage(source: unknown): CreditPackage {
  return {
    id: required(readInteger(source, "id"), "id"),
    name: readText(source, "name") ?? "",
    priceCents: readInteger(source, "price_cents") ?? 0,
    credits: readInteger(source, "credits") ?? 0,
    bonusCredits: readInteger(source, "bonus_credits") ?? 0,
    badge: readText(source, "badge") ?? null,
  };
}

export function decodeRechargeCatalog(source: unknown): RechargeCatalog {
  return {
    balance: readInteger(source, "balance") ?? 0,
    costRange: decodeCostRange(readField(source, "cost_range")),
    paymentEnabled: readFlag(source, "payment_enabled") ?? false,
    packages: (readArray(source, "packages") ?? []).map(decodeCreditPackage),
  };
}

/** The order's members and the balance side by side in one object. */
export function decodeOrderStatus(source: unknown): OrderStatus {
  return { order: decodeOrder(source), balance: readInteger(source, "balance") ?? 0 };
}

export function decodePlacedOrder(source: unknown): PlacedOrder {
  return {
    order: decodeOrderStatus(readField(source, "order")),
    qrUrl: required(readText(source, "qr_url"), "qr_url"),
  };
}

export function decodeReleaseInfo(source: unknown): ReleaseInfo {
  return { latestVersion: readText(source, "latest_version") ?? null };
}

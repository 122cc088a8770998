import { describe, expect, test } from "vitest";
import {
  decodeAccount,
  decodeAnalysisResponse,
  decodeAuthResult,
  decodeCostRange,
  decodeErrorBody,
  decodeEstimate,
  decodeLedgerEntry,
  decodeLedgerPage,
  decodeOrder,
  decodeOrderPage,
  decodeOrderStatus,
  decodePlacedOrder,
  decodePreparedText,
  decodeRechargeCatalog,
  decodeReleaseInfo,
  readDate,
  readField,
  readIdText,
  readInteger,
} from "../platform/decode";

describe("readField", () => {
  test.each([
    [{ max_chars: 5 }, 5],
    [{ maxChars: 7 }, 7],
    [{ max_chars: 5, maxChars: 7 }, 5],
    [{ max_chars: null, maxChars: 7 }, null],
    [{}, undefined],
    [[1, 2], undefined],
    ["text", undefined],
    [null, undefined],
  ])("%j reads max_chars as %j", (source, expected) => {
    expect(readField(source, "max_chars")).toBe(expected);
  });

  test.each([
    [{ n: 3 }, 3],
    [{ n: 12.5 }, undefined],
    [{ n: "3" }, undefined],
    [{ n: null }, undefined],
  ])("integer reader: %j gives %j", (source, expected) => {
    expect(readInteger(source, "n")).toBe(expected);
  });

  test.each([
    [{ d: "2026-12-13T10:00:00Z" }, "2026-12-13T10:00:00Z"],
    [{ d: "" }, undefined],
    [{ d: "not a date" }, undefined],
    [{ d: 1765620000000 }, undefined],
  ])("date reader: %j gives %j", (source, expected) => {
    expect(readDate(source, "d")).toBe(expected);
  });

  test.each([
    [{ id: "a-1" }, "a-1"],
    [{ id: 42 }, "42"],
    [{ id: 4.2 }, undefined],
    [{ id: true }, undefined],
  ])("id text reader: %j gives %j", (source, expected) => {
    expect(readIdText(source, "id")).toBe(expected);
  });
});

test.each([
  [{ min: 3, max: 3 }, { min: 3, max: 3 }],
  [{ min: 3, max: 12 }, { min: 3, max: 12 }],
  [{ min: 0, max: 5 }, null],
  [{ min: 5, max: 3 }, null],
  [{ min: 5 }, null],
  [null, null],
])("cost range %j decodes as %j", (source, expected) => {
  expect(decodeCostRange(source)).toEqual(expected);
});

// Decoders with the record they give, or the failure's message.
test.each<[string, (data: unknown) => unknown, unknown, unknown]>([
  ["account", decodeAccount, { email: "a@b.c", credits: 9612, cost_range: { min: 3, max: 9 } },
    { email: "a@b.c", credits: 9612, costRange: { min: 3, max: 9 } }],
  ["account in camelCase", decodeAccount, { email: "a@b.c", credits: 1, costRange: { min: 2, max: 2 } },
    { email: "a@b.c", credits: 1, costRange: { min: 2, max: 2 } }],
  ["account with fractional credits", decodeAccount, { email: "a@b.c", credits: 12.5 }, "missing credits"],
  ["account without email", decodeAccount, { credits: 1 }, "missing email"],
  ["sign-in answer", decodeAuthResult,
    { token: "t", user: { email: "a@b.c", credits: 500 }, signup_bonus: 500, signup_bonus_skipped: "ip" },
    { token: "t", account: { email: "a@b.c", credits: 500, costRange: null }, signupBonus: 500, signupBonusSkipped: "ip" }],
  ["sign-in answer with an unknown skip reason", decodeAuthResult,
    { token: "t", user: { email: "", credits: 0 }, signup_bonus_skipped: "weather" },
    { token: "t", account: { email: "", credits: 0, costRange: null }, signupBonus: 0, signupBonusSkipped: null }],
  ["sign-in answer without user", decodeAuthResult, { token: "t" }, "missing user"],
  ["sign-in answer with a user lacking credits", decodeAuthResult, { token: "t", user: { email: "x" } }, "missing credits"],
  ["prepared text", decodePreparedText, { sentences: ["A.", "B."] }, { sentences: ["A.", "B."], truncated: false, total: 2 }],
  ["prepared text, truncated", decodePreparedText, { sentences: ["A."], truncated: true, total: 80 },
    { sentences: ["A."], truncated: true, total: 80 }],
  ["prepared text with a number among sentences", decodePreparedText, { sentences: ["A.", 3] }, "missing sentences"],
  ["analysis answer", decodeAnalysisResponse,
    { result: { kind: "sentence" }, aligned: true, problems: ["x", 3, "y"], charged: 12, balance: 9500, cached: true },
    { result: { kind: "sentence" }, aligned: true, problems: ["x", "y"], charged: 12, balance: 9500, cached: true, local: false }],
  ["bare analysis answer", decodeAnalysisResponse, { result: "r", problems: "none" },
    { result: "r", aligned: false, problems: [], charged: 0, balance: null, cached: false, local: false }],
  ["analysis answer with null result", decodeAnalysisResponse, { result: null }, "missing result"],
  ["estimate in camelCase", decodeEstimate, { chars: 3, credits: 9, maxChars: 12000 }, { chars: 3, credits: 9, maxChars: 12000 }],
  ["estimate with max_chars null hiding maxChars", decodeEstimate, { chars: 3, credits: 9, max_chars: null, maxChars: 1 },
    "missing max_chars"],
  ["ledger entry", decodeLedgerEntry, { id: 7, delta: -12, balanceAfter: 88, reason: "analysis", note: null, created_at: "2026-01-02T03:04:05Z" },
    { id: "7", delta: -12, balanceAfter: 88, reason: "analysis", note: null, createdAt: "2026-01-02T03:04:05Z" }],
  ["ledger entry without delta", decodeLedgerEntry, { id: 7 }, "missing delta"],
  ["ledger page from entries", decodeLedgerPage, { entries: [{ id: "e", delta: 1 }], next_cursor: 12 },
    { items: [{ id: "e", delta: 1, balanceAfter: 0, reason: "", note: null, createdAt: null }], nextCursor: "12" }],
  ["ledger page with neither list", decodeLedgerPage, { items: "x" }, { items: [], nextCursor: null }],
  ["order by numeric id", decodeOrder, { id: 31, price_cents: 990, status: "refunding", paid_at: "yesterday" },
    { id: "31", packageName: null, amountCents: 990, credits: 0, bonusCredits: 0, status: "refunding",
      createdAt: null, paidAt: null, expiresAt: null }],
  ["order with an unknown status", decodeOrder, { out_trade_no: "P1", amount_cents: 100, price_cents: 5, status: "lost" },
    { id: "P1", packageName: null, amountCents: 100, credits: 0, bonusCredits: 0, status: "other",
      createdAt: null, paidAt: null, expiresAt: null }],
  ["order without id", decodeOrder, { status: "paid" }, "missing out_trade_no"],
  ["order page from orders", decodeOrderPage, { orders: [{ out_trade_no: "P2", status: "paid" }] },
    { items: [expect.objectContaining({ id: "P2", status: "paid" })], nextCursor: null }],
  ["catalog", decodeRechargeCatalog,
    { balance: 5, cost_range: { min: 0, max: 1 }, payment_enabled: true, packages: [{ id: 1, name: "小", price_cents: 990, credits: 1000, badge: "热" }] },
    { balance: 5, costRange: null, paymentEnabled: true,
      packages: [{ id: 1, name: "小", priceCents: 990, credits: 1000, bonusCredits: 0, badge: "热" }] }],
  ["catalog with a package lacking its id", decodeRechargeCatalog, { packages: [{ name: "x" }] }, "missing id"],
  ["order status", decodeOrderStatus, { out_trade_no: "P3", status: "paid", credits: 10, balance: 1010 },
    { order: expect.objectContaining({ id: "P3", status: "paid", credits: 10 }), balance: 1010 }],
  ["placed order", decodePlacedOrder, { order: { out_trade_no: "P4", status: "pending" }, qr_url: "https://pay/x" },
    { order: { order: expect.objectContaining({ id: "P4", status: "pending" }), balance: 0 }, qrUrl: "https://pay/x" }],
  ["placed order without its address", decodePlacedOrder, { order: { out_trade_no: "P4" } }, "missing qr_url"],
  ["release", decodeReleaseInfo, { latest_version: "1.2.0" }, { latestVersion: "1.2.0" }],
  ["release without a version", decodeReleaseInfo, null, { latestVersion: null }],
])("%s", (_name, decode, data, expected) => {
  if (typeof expected === "string") expect(() => decode(data)).toThrow(expected);
  else expect(decode(data)).toEqual(expected);
});

test("ledger entries without an id get distinct ids", () => {
  const page = decodeLedgerPage({ items: [{ delta: 1 }, { delta: 2 }] });
  expect(page.items[0].id).not.toBe(page.items[1].id);
  expect(page.items[0].id).toMatch(/^[0-9a-f-]{36}$/);
});

test.each([
  [{ error: { code: "x", message: "m", credits: 120, estimated_cost: 9, retry_after: 5 } },
    { code: "x", message: "m", balance: 120, estimatedCost: 9, retryAfter: 5 }],
  [{ error: { balance: 7, credits: 120 } }, { code: null, message: null, balance: 7, estimatedCost: null, retryAfter: null }],
  [{ error: "bad" }, null],
  [{}, null],
  [null, null],
])("error body %j", (body, expected) => {
  expect(decodeErrorBody(body)).toEqual(expected);
});

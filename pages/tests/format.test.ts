import { expect, test } from "vitest";
import {
  formatAffordableSentences,
  formatCostRange,
  formatCredits,
  formatYuan,
  ledgerReasonLabel,
  orderStatusLabel,
  orderTotalCredits,
} from "../platform/format";

test.each([
  [9612, "96.12"],
  [9600, "96"],
  [9605, "96.05"],
  [123456, "1,234.56"],
  [100000000, "1,000,000"],
  [-5, "-0.05"],
  [-123456, "-1,234.56"],
  [0, "0"],
  [1299.9, "12.99"],
])("formatCredits(%s) is %s", (hundredths, text) => {
  expect(formatCredits(hundredths)).toBe(text);
});

test.each([
  [{ min: 3, max: 3 }, "0.03"],
  [{ min: 3, max: 12 }, "0.03–0.12"],
  [{ min: 100, max: 250 }, "1–2.50"],
])("formatCostRange(%j) is %s", (range, text) => {
  expect(formatCostRange(range)).toBe(text);
});

test.each([
  [0, { min: 3, max: 12 }, "1"],
  [96, { min: 3, max: 12 }, "8–32"],
  [9612, { min: 3, max: 12 }, "800–3,200"],
  [1200, { min: 12, max: 12 }, "100"],
  [150, { min: 1, max: 100 }, "2–150"],
  [1050, { min: 1, max: 1 }, "1,100"],
  [99, { min: 2, max: 2 }, "50"],
])("formatAffordableSentences(%s, %j) is %s", (credits, range, text) => {
  expect(formatAffordableSentences(credits, range)).toBe(text);
});

test.each([
  [990, "¥9.90"],
  [12800, "¥128.00"],
  [123456, "¥1234.56"],
  [5, "¥0.05"],
])("formatYuan(%s) is %s", (fen, text) => {
  expect(formatYuan(fen)).toBe(text);
});

test("an order's total credits include the bonus", () => {
  expect(orderTotalCredits({ credits: 1000, bonusCredits: 150 })).toBe(1150);
});

test.each([
  ["signup_bonus", "注册赠送"],
  ["analysis", "句子分析"],
  ["refund", "退回"],
  ["recharge", "充值"],
  ["admin_adjust", "人工调整"],
  ["gift", "gift"],
  ["toString", "toString"],
  ["", "余额变动"],
])("ledger reason %j reads %s", (reason, label) => {
  expect(ledgerReasonLabel(reason)).toBe(label);
});

test.each([
  ["paid", "已到账"],
  ["pending", "待支付"],
  ["closed", "已关闭"],
  ["refunding", "退款中"],
  ["refunded", "已退款"],
  ["other", "处理中"],
  ["constructor", "处理中"],
])("order status %s reads %s", (status, label) => {
  expect(orderStatusLabel(status)).toBe(label);
});

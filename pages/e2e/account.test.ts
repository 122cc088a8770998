// The login, recharge and settings pages in Chromium, against the embedded service (the built
// binary on a free loopback port with a data folder of its own) and a harness host that plays the
// main page's part in the account exchange.

import { readFileSync } from "node:fs";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launch, type Scheme } from "./browser";
import { cacheKey, openHosted } from "./host";
import { EmbeddedService } from "./embedded-service";

const SIGNUP_BONUS = 1000;
const LATEST_VERSION = "1.0.2";

let browser: Browser;
let service: EmbeddedService;
/** Session tokens of the accounts made before the tests, by address. */
let tokens: Map<string, string>;

beforeAll(async () => {
  service = new EmbeddedService([
    "--signup-bonus",
    String(SIGNUP_BONUS),
    // Every page sign-up in this file earns its bonus, though all come from one address.
    "--bonus-daily-ip-cap",
    "10",
    "--latest-version",
    LATEST_VERSION,
  ]);
  await service.start();
  tokens = await service.seed([
    { email: "reader@example.com", credits: 9612 },
    { email: "ledger.reader@example.com", credits: 123456, entries: 30, orders: 3 },
    { email: "estimate.reader@example.com", credits: 1000 },
    { email: "buyer@example.com", credits: 500 },
    ...(["light", "dark"] as const).flatMap((scheme) => [
      { email: `account.${scheme}@example.com`, credits: 9612 },
      { email: `recharge.${scheme}@example.com`, credits: 1234 },
      { email: `settings.${scheme}@example.com`, credits: 123456, entries: 6, orders: 4 },
    ]),
  ]);
  browser = await launch();
}, 120_000);
afterAll(async () => {
  await browser?.close();
  await service?.dispose();
});

function tokenOf(email: string): string {
  const token = tokens.get(email);
  if (token === undefined) throw new Error(`no account was made for ${email}`);
  return token;
}

const RESULT = JSON.parse(readFileSync(new URL("./fixtures/nested.json", import.meta.url), "utf8")) as unknown;

/** A cache of `count` analysed selections, one sentence each, saved a minute apart. */
function historyCache(count: number): Map<string, string> {
  const cache = new Map<string, string>();
  for (let index = 0; index < count; index += 1) {
    const savedAt = new Date(Date.UTC(2026, 0, 1, 8, index)).toISOString();
    const sentence = `Sentence number ${index + 1} was analysed on this computer.`;
    const selection = index % 10 === 0 ? `${sentence} And a second one follows it.` : sentence;
    const sentences = index % 10 === 0 ? [sentence, "And a second one follows it."] : [sentence];
    cache.set(`selections/${cacheKey(selection)}`, JSON.stringify({ text: selection, savedAt, value: { sentences, truncated: false, total: sentences.length } }));
    for (const text of sentences) {
      cache.set(`sentences/${cacheKey(text)}`, JSON.stringify({ text, savedAt, value: { result: RESULT, aligned: true, problems: [] } }));
    }
  }
  return cache;
}

describe("login page", () => {
  test("signs a new user in with the mailed code and shows the bonus", async () => {
    const hosted = await openHosted(browser, service, "login.html", { viewport: { width: 420, height: 560 } });
    const { page } = hosted;
    const email = "new.reader@example.com";
    await page.getByPlaceholder("you@example.com").fill(email);
    await page.getByRole("button", { name: "发送验证码" }).click();
    await expect.poll(() => page.getByText("请先阅读并勾选同意").isVisible()).toBe(true);
    expect(await service.code(email)).toBeUndefined();

    await page.getByRole("checkbox").check();
    await page.getByRole("button", { name: "发送验证码" }).click();
    await page.getByPlaceholder("输入验证码").waitFor();
    const code = (await service.code(email))!;
    expect(code).toMatch(/^\d{6}$/);
    await page.getByPlaceholder("输入验证码").fill(`${code.slice(0, 3)} ${code.slice(3)}99`);
    expect(await page.getByPlaceholder("输入验证码").inputValue()).toBe(code);
    await page.getByRole("button", { name: "登录", exact: true }).click();

    await page.getByText("登录成功").waitFor();
    expect(await page.getByText("已赠送").textContent()).toBe(`已赠送 ${SIGNUP_BONUS / 100} 积分`);
    const signedIn = hosted.events.find((event) => event.name === "signed-in");
    expect(signedIn?.to).toBe("main");
    expect(hosted.token()).toBe((signedIn?.payload as { token: string }).token);
    await page.getByRole("button", { name: "开始使用" }).click();
    await expect.poll(() => hosted.commands.some((call) => call.cmd === "close_window")).toBe(true);
    await hosted.close();
  });

  test("shows the signed-in account and signs out on the button", async () => {
    const hosted = await openHosted(browser, service, "login.html", { token: tokenOf("reader@example.com"), viewport: { width: 420, height: 560 } });
    const { page } = hosted;
    await page.getByText("96.12").waitFor();
    await expect.poll(() => hosted.titles.at(-1)).toBe("Parsolet账户");
    await page.getByRole("button", { name: "退出登录" }).click();
    await page.getByPlaceholder("you@example.com").waitFor();
    expect(hosted.events.some((event) => event.to === null && event.name === "sign-out")).toBe(true);
    expect(hosted.titles.at(-1)).toBe("登录Parsolet");
    await hosted.close();
  });
});

describe("settings page", () => {
  test("shows the account, the ledger in pages and the recharge records", async () => {
    const email = "ledger.reader@example.com";
    const hosted = await openHosted(browser, service, "settings.html", { token: tokenOf(email) });
    const { page } = hosted;
    await page.getByText(email, { exact: true }).first().waitFor();
    expect(await page.locator(".settings-main").getByText("积分", { exact: true }).count()).toBeGreaterThan(0);
    await expect.poll(() => hosted.events.filter((event) => event.name === "account-refresh").length).toBeGreaterThan(0);

    await page.getByRole("button", { name: /积分明细/ }).first().click();
    await page.getByRole("heading", { name: "积分明细" }).waitFor();
    await page.locator(".list-row").first().waitFor();
    expect(await page.locator(".list-row").count()).toBe(20);
    await page.getByRole("button", { name: "加载更多" }).click();
    // 30 adjustments, and one recharge entry for each of the two paid orders.
    await expect.poll(() => page.locator(".list-row").count()).toBe(32);
    expect(await page.getByRole("button", { name: "加载更多" }).count()).toBe(0);

    await page.getByRole("button", { name: /^充值记录/ }).first().click();
    await page.getByRole("heading", { name: "充值记录" }).waitFor();
    await expect.poll(() => page.locator(".list-row").count()).toBe(3);
    expect(await page.getByText(/已到账 · /).count()).toBe(2);
    expect(await page.getByText(/待支付 · /).count()).toBe(1);

    await page.locator(".settings-nav").getByRole("button", { name: /^账户/ }).click();
    await page.getByRole("button", { name: "退出登录" }).click();
    await page.getByRole("dialog", { name: "退出登录" }).getByRole("button", { name: "退出登录" }).click();
    await page.getByRole("heading", { name: "未登录" }).waitFor();
    expect(hosted.events.some((event) => event.to === null && event.name === "sign-out")).toBe(true);
    await hosted.close();
  });

  test("lists 120 history entries 50 at a time and shows one in the panel page", async () => {
    const hosted = await openHosted(browser, service, "settings.html?pane=history", { cache: historyCache(120) });
    const { page } = hosted;
    const rows = page.locator(".history-row");
    await rows.first().waitFor();
    for (const expected of [50, 100, 120]) {
      await expect.poll(() => rows.count()).toBe(expected);
      if (expected < 120) await page.getByRole("button", { name: "加载更多" }).click();
    }
    expect(await page.getByRole("button", { name: "加载更多" }).count()).toBe(0);
    expect(await rows.first().textContent()).toContain("Sentence number 120");

    await rows.nth(9).getByRole("button").first().click();
    const frame = page.frameLocator('iframe[title="分析结果"]');
    await frame.locator(".sentence, .paragraph, [class*=chain]").first().waitFor();
    await page.getByRole("button", { name: "分析记录" }).last().click();
    await expect.poll(() => rows.count()).toBe(120);
    await hosted.close();
  });

  test("clears the cache after confirmation", async () => {
    const hosted = await openHosted(browser, service, "settings.html?pane=general", { cache: historyCache(3) });
    const { page } = hosted;
    await page.getByText(/^已缓存 4 句 · \d+\.\d KB$/).waitFor();
    await page.getByRole("button", { name: "清除缓存" }).click();
    await page.getByText("清除本地缓存？").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "清除缓存" }).click();
    await page.getByText("暂无缓存").waitFor();
    expect(hosted.cache.size).toBe(0);
    expect(await page.getByRole("button", { name: "清除缓存" }).isDisabled()).toBe(true);
    await hosted.close();
  });
});

test("the estimate dialog shows the service's estimates, follows its limit and refuses zero", async () => {
  // What the service itself answers, in credits as the dialog shows them.
  const estimate = async (chars: number) => {
    const answer = await service.api<{ credits: number; max_chars: number }>("GET", `estimate?chars=${chars}`);
    return { credits: (answer.credits / 100).toFixed(2), maxChars: answer.max_chars };
  };
  const ordinary = await estimate(100);
  const longest = await estimate(9999);
  expect(longest.credits).not.toBe(ordinary.credits);
  const hosted = await openHosted(browser, service, "settings.html", { token: tokenOf("estimate.reader@example.com") });
  const { page } = hosted;
  await page.getByRole("button", { name: /积分消耗估算/ }).click();
  const dialog = page.getByRole("dialog", { name: "积分消耗估算" });
  const result = dialog.locator(".estimate-result .text-brand");
  await expect.poll(() => result.textContent()).toBe(ordinary.credits);
  const field = dialog.getByRole("textbox");
  await field.fill("9999");
  await expect.poll(() => field.inputValue()).toBe(String(longest.maxChars));
  await expect.poll(() => result.textContent()).toBe(longest.credits);
  await field.fill("0");
  await dialog.getByText("请输入正整数").waitFor();
  expect(await result.textContent()).toBe("—");
  await field.fill("");
  expect(await dialog.getByText("请输入正整数").count()).toBe(0);
  await dialog.getByRole("button", { name: "普通句子 · 100" }).click();
  await expect.poll(() => result.textContent()).toBe(ordinary.credits);
  await page.keyboard.press("Escape");
  await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  await hosted.close();
});

describe("recharge page", () => {
  test("places an order, sees it paid, refreshes the account and asks to close", async () => {
    const token = tokenOf("buyer@example.com");
    const hosted = await openHosted(browser, service, "recharge.html", { token, viewport: { width: 440, height: 600 } });
    const { page } = hosted;
    await page.getByText("标准包").waitFor();
    await page.getByRole("button", { name: /标准包/ }).click();
    const qr = page.frameLocator('iframe[title="支付宝收款码"]');
    await qr.locator("svg").waitFor();
    const id = (await page.getByText(/^订单号 /).textContent())!.replace("订单号 ", "");
    const placed = await service.order(token, id);
    expect(placed.status).toBe("pending");
    const refreshesBefore = hosted.events.filter((event) => event.name === "account-refresh").length;

    // Pay on the service's payment page, as a phone would (its button is there for loopback clients).
    const phone = await browser.newPage();
    await phone.goto(`${service.root}/pay/${id}`);
    await phone.locator("#pay").click();
    await phone.locator('#status[data-status="paid"]').waitFor();
    await phone.close();

    await page.getByText("已到账").waitFor({ timeout: 10_000 });
    await expect
      .poll(() => hosted.commands.some((call) => call.cmd === "close_window"), { timeout: 10_000 })
      .toBe(true);
    expect(hosted.events.filter((event) => event.name === "account-refresh").length).toBeGreaterThan(refreshesBefore);
    const me = await service.api<{ credits: number }>("GET", "me", { token });
    expect(me.credits).toBe(500 + placed.credits + placed.bonus_credits);
    await hosted.close();
  }, 30_000);
});

describe.each<Scheme>(["light", "dark"])("screens in %s", (scheme) => {
  test("login page: address, code, done and signed in", async () => {
    const viewport = { width: 420, height: 560 };
    const login = await openHosted(browser, service, "login.html", { scheme, viewport });
    await login.page.getByPlaceholder("you@example.com").waitFor();
    await login.shot("login-address");
    const email = `shot.${scheme}@example.com`;
    await login.page.getByPlaceholder("you@example.com").fill(email);
    await login.page.getByRole("checkbox").check();
    await login.page.getByRole("button", { name: "发送验证码" }).click();
    await login.page.getByPlaceholder("输入验证码").waitFor();
    await login.page.getByPlaceholder("输入验证码").fill((await service.code(email)) ?? "");
    await login.shot("login-code");
    await login.page.getByRole("button", { name: "登录", exact: true }).click();
    await login.page.getByText("登录成功").waitFor();
    await login.shot("login-done");
    // Without a keyring the main page says the sign-in cannot be kept, and the page shows why.
    await login.deliver("token-not-saved", "no-keeper");
    await login.page.getByText("无法在此电脑上保存登录状态", { exact: false }).waitFor();
    await login.shot("login-done-not-kept");
    await login.close();

    const token = tokenOf(`account.${scheme}@example.com`);
    const signedIn = await openHosted(browser, service, "login.html", { scheme, viewport, token });
    await signedIn.page.getByText("96.12").waitFor();
    await signedIn.shot("login-signed-in");
    await signedIn.close();
  });

  test("recharge page: catalogue and order", async () => {
    const token = tokenOf(`recharge.${scheme}@example.com`);
    const hosted = await openHosted(browser, service, "recharge.html", { scheme, token, viewport: { width: 440, height: 600 } });
    await hosted.page.getByText("专业包").waitFor();
    await hosted.shot("recharge-catalogue");
    await hosted.page.getByRole("button", { name: /体验包/ }).click();
    await hosted.page.frameLocator('iframe[title="支付宝收款码"]').locator("svg").waitFor();
    await hosted.shot("recharge-order");
    await hosted.close();
  });

  test("settings page: every pane and the dialogs", async () => {
    const email = `settings.${scheme}@example.com`;
    const hosted = await openHosted(browser, service, "settings.html", { scheme, token: tokenOf(email), cache: historyCache(12) });
    const { page } = hosted;
    await page.getByText(email, { exact: true }).first().waitFor();
    await hosted.shot("settings-account");

    await page.getByRole("button", { name: /积分消耗估算/ }).click();
    await page.locator(".estimate-result .text-brand", { hasText: /^\d/ }).waitFor();
    await hosted.shot("settings-estimate");
    await page.getByRole("button", { name: "完成" }).click();

    await page.getByRole("button", { name: "退出登录" }).click();
    await page.getByRole("dialog", { name: "退出登录" }).waitFor();
    await hosted.shot("settings-sign-out");
    await page.getByRole("button", { name: "取消" }).click();

    const panes: [RegExp, string, string][] = [
      [/^积分明细/, "settings-ledger", ".list-row"],
      [/^充值记录/, "settings-recharges", ".list-row"],
      [/^分析记录/, "settings-history", ".history-row"],
      [/^通用/, "settings-general", ".segmented"],
      [/^关于/, "settings-about", ".update-dot"],
    ];
    for (const [row, name, ready] of panes) {
      await page.locator(".settings-nav").getByRole("button", { name: row }).click();
      await page.locator(ready).first().waitFor();
      await hosted.shot(name);
    }
    await page.locator(".settings-nav").getByRole("button", { name: /^分析记录/ }).click();
    await page.locator(".history-open").nth(1).click();
    await page.frameLocator('iframe[title="分析结果"]').locator(".sentence, .paragraph, [class*=chain]").first().waitFor();
    await hosted.shot("settings-history-entry");
    await page.locator(".settings-nav").getByRole("button", { name: /^关于/ }).click();
    await page.getByRole("button", { name: /联系作者/ }).click();
    await page.getByRole("img", { name: "作者的微信二维码" }).waitFor();
    await hosted.shot("settings-contact");
    await hosted.close();

    const signedOut = await openHosted(browser, service, "settings.html", { scheme });
    await signedOut.page.getByRole("heading", { name: "未登录" }).waitFor();
    await signedOut.shot("settings-signed-out");
    await signedOut.close();
  });
});

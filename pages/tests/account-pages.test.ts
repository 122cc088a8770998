// The account pages' common start-up and their frames, rendered in happy-dom over the fake host.

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { errorMessage } from "../platform";
import { CLOSE_AFTER_PAID_MS, POLL_INTERVAL_MS } from "../recharge/watch";
import { accountFrom, createPageClient, watchAccount } from "../shared/page";
import { createHash } from "node:crypto";
import { type FakeHost, installFakeHost, removeHost, settle, useInstantDigest } from "./fake-host";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});
afterEach(() => {
  removeHost();
  document.body.innerHTML = "";
  vi.resetModules();
});

const ACCOUNT = { email: "reader@example.com", credits: 9612, costRange: { min: 10, max: 25 } };

describe("the common start-up", () => {
  test("the recharge and settings way: subscribe, then ask the main window", async () => {
    const accounts: unknown[] = [];
    const subscribed = vi.fn();
    watchAccount({ ask: "main", onAccount: (account) => accounts.push(account), onSubscribed: subscribed });
    await settle();
    expect(host.calls).toEqual(["listen:account", "emitTo:main:account-request"]);
    expect(subscribed).toHaveBeenCalledTimes(1);
    host.deliver("account", null);
    host.deliver("account", ACCOUNT);
    expect(accounts).toEqual([null, ACCOUNT]);
  });

  test("the login way: broadcast the request right after asking for the subscription", async () => {
    watchAccount({ ask: "broadcast", onAccount: () => {} });
    await settle();
    expect(host.calls).toEqual(["listen:account", "emit:account-request"]);
    expect(host.emitted[0]).toEqual({ to: null, name: "account-request", payload: null });
  });

  test("a failed subscription is logged and asks nothing", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(host.global.event.listen).mockRejectedValueOnce(new Error("no bus"));
    watchAccount({ ask: "main", onAccount: () => {} });
    await settle();
    expect(log).toHaveBeenCalledWith("Parsolet: cannot subscribe to account:", "no bus");
    expect(host.emitted).toEqual([]);
  });

  test("stopping removes the subscription", async () => {
    const accounts: unknown[] = [];
    const stop = watchAccount({ ask: "main", onAccount: (account) => accounts.push(account) });
    await settle();
    stop();
    host.deliver("account", ACCOUNT);
    expect(accounts).toEqual([]);
  });

  test.each<[string, () => unknown, string]>([
    ["a stored token", () => "tok-1", "Bearer tok-1"],
    ["no token", () => null, "请先登录。"],
    [
      "a failed read",
      () => {
        throw new Error("locked");
      },
      "请先登录。",
    ],
  ])("the client's request goes with %s as stored at that moment", async (_, answer, expected) => {
    host.server = () => ({ status: 200, body: { data: { items: [], next_cursor: null } } });
    const client = await createPageClient(true);
    host.answers.token_get = answer;
    const outcome = await client.ledger().then(
      () => host.requests[0].headers.Authorization,
      (reason) => errorMessage(reason),
    );
    expect(outcome).toBe(expected);
  });

  test("the login page's client reads no token", async () => {
    await createPageClient(false);
    expect(host.calls).not.toContain("token_get");
  });

  test.each<[string, unknown, unknown]>([
    ["an account", ACCOUNT, ACCOUNT],
    ["no cost range", { email: "", credits: 0, costRange: null }, { email: "", credits: 0, costRange: null }],
    ["null", null, null],
    ["something else", { credits: "7" }, null],
  ])("the account event's payload: %s", (_, payload, expected) => {
    expect(accountFrom(payload)).toEqual(expected);
  });
});

async function openPage(module: string, search = ""): Promise<HTMLElement> {
  window.history.replaceState(null, "", `/page.html${search}`);
  const root = document.createElement("div");
  root.id = "root";
  document.body.append(root);
  await import(module);
  await settle();
  return root;
}

describe("login page", () => {
  test("shows only the header until the account is known, then the form, then the signed-in view", async () => {
    const root = await openPage("../login/login.tsx");
    expect(root.querySelector("input[type=email]")).toBeNull();
    host.deliver("account", null);
    await settle();
    expect(root.querySelector("input[type=email]")).not.toBeNull();
    expect(root.textContent).toContain("我已阅读并同意");
    host.deliver("account", ACCOUNT);
    await settle();
    expect(root.textContent).toContain("96.12");
    expect(root.textContent).not.toContain("我已阅读并同意");
    expect(vi.mocked(host.global.window.setTitle).mock.calls.at(-1)).toEqual(["Parsolet账户"]);
  });

  test("sending without consent shows the reminder and sends nothing", async () => {
    const root = await openPage("../login/login.tsx");
    host.deliver("account", null);
    await settle();
    const field = root.querySelector<HTMLInputElement>("input[type=email]")!;
    field.value = " reader@example.com ";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    root.querySelector<HTMLFormElement>("form")!.requestSubmit();
    await settle();
    expect(root.textContent).toContain("请先阅读并勾选同意");
    expect(host.requests).toHaveLength(0);
  });
  test.each<[string, unknown, string | null]>([
    ["no secret keeper", "no-keeper", "未找到系统密钥环（Secret Service）"],
    ["a keeper that did not answer", "no-answer", "没有响应"],
    ["any other failure", "failed", "保存失败"],
    ["an unknown reason", "lost", null],
  ])("the main page's word that the sign-in was not kept (%s) is shown as an alert", async (_, payload, words) => {
    const root = await openPage("../login/login.tsx");
    host.deliver("account", ACCOUNT);
    await settle();
    host.deliver("token-not-saved", payload);
    await settle();
    const alert = [...root.querySelectorAll('[role="alert"]')].map((element) => element.textContent).join("");
    if (words === null) {
      expect(alert).toBe("");
      return;
    }
    expect(alert).toContain("无法在此电脑上保存登录状态");
    expect(alert).toContain(words);
    expect(alert).toContain("退出后需重新登录");
  });
});

describe("settings page", () => {
  test.each<[string, string]>([
    ["?pane=history", "分析记录"],
    ["?pane=bogus", "账户"],
    ["", "账户"],
  ])("the address %j selects %s", async (search, title) => {
    host.useMemoryCache();
    const root = await openPage("../settings/settings.tsx", search);
    expect(root.querySelector('[aria-current="page"]')?.textContent).toContain(title);
  });

  test("settings-pane selects a pane; account also asks for a refresh", async () => {
    host.useMemoryCache();
    const root = await openPage("../settings/settings.tsx", "?pane=general");
    const refreshes = () => host.emitted.filter((event) => event.name === "account-refresh" && event.to === "main").length;
    const before = refreshes();
    host.deliver("settings-pane", "about");
    await settle();
    expect(root.querySelector('[aria-current="page"]')?.textContent).toContain("关于");
    expect(refreshes()).toBe(before);
    host.deliver("settings-pane", "nonsense");
    await settle();
    expect(root.querySelector('[aria-current="page"]')?.textContent).toContain("关于");
    host.deliver("settings-pane", "account");
    await settle();
    expect(root.querySelector('[aria-current="page"]')?.textContent).toContain("账户");
    expect(refreshes()).toBe(before + 1);
  });

  test("the account row reads 未登录 when signed out, the address and balance when signed in", async () => {
    const root = await openPage("../settings/settings.tsx");
    const nav = () => root.querySelector("nav")!.textContent;
    host.deliver("account", null);
    await settle();
    expect(nav()).toContain("未登录");
    host.deliver("account", ACCOUNT);
    await settle();
    expect(nav()).toContain("reader@example.com");
    expect(nav()).toContain("余额 96.12 积分");
  });

  test("the cost line of a balance of 0 with costs of 0.10 to 0.25", async () => {
    const root = await openPage("../settings/settings.tsx");
    host.deliver("account", { email: "a@b.cd", credits: 0, costRange: { min: 10, max: 25 } });
    await settle();
    expect(root.textContent).toContain("每句约 0.10–0.25 积分 · 可分析约 1 句");
  });
});

describe("recharge page", () => {
  const PACKAGE = { id: 2, name: "标准包", price_cents: 1990, credits: 20000, bonus_credits: 2000, badge: "推荐" };
  const catalogue = (paymentEnabled: boolean) => ({
    balance: 1234,
    cost_range: { min: 25, max: 25 },
    payment_enabled: paymentEnabled,
    packages: [PACKAGE, { ...PACKAGE, id: 3 }, { ...PACKAGE, id: 4 }, { ...PACKAGE, id: 5 }],
  });

  async function openRecharge(paymentEnabled: boolean): Promise<HTMLElement> {
    host.answers.token_get = () => "tok";
    host.server = (request) =>
      request.path === "recharge/packages" ? { status: 200, body: { data: catalogue(paymentEnabled) } } : undefined;
    return openPage("../recharge/recharge.tsx");
  }

  test("without payment only the explanation is shown", async () => {
    const root = await openRecharge(false);
    expect(root.textContent).toContain("服务端还没有配置支付宝，暂时无法充值。");
    expect(root.querySelectorAll(".package")).toHaveLength(0);
    expect(root.textContent).not.toContain("当前余额");
  });

  test("a package shows its price, credits and bonus; equal cost bounds show both; the account is re-read", async () => {
    const root = await openRecharge(true);
    const pack = root.querySelector(".package")!;
    expect(pack.textContent).toBe("推荐标准包¥19.90200 积分 + 赠 20");
    expect(pack.querySelector(".text-brand")?.textContent).toBe(" + 赠 20");
    expect(root.textContent).toContain("每句约 0.25 – 0.25 积分");
    expect(host.emitted).toContainEqual({ to: "main", name: "account-refresh", payload: null });
  });

  test("an account event replaces the catalogue's balance", async () => {
    const root = await openRecharge(true);
    host.deliver("account", ACCOUNT);
    await settle();
    expect(root.textContent).toContain("96.12积分");
    expect(root.textContent).toContain("每句约 0.10 – 0.25 积分");
  });

  test.each<[string, boolean, number]>([
    ["staying on the paid order closes the window 1.8 s after it is seen paid", false, 1],
    ["going back from the paid order keeps the window open", true, 0],
  ])("%s", async (_, goBack, closes) => {
    const order = { out_trade_no: "P1", package_name: "标准包", amount_cents: 1990, credits: 20000, bonus_credits: 2000 };
    const root = await openRecharge(true);
    host.server = (request) => {
      if (request.method === "POST" && request.path === "recharge/orders") {
        return { status: 200, body: { data: { order: { ...order, status: "pending" }, qr_url: "data:," } } };
      }
      if (request.path === "recharge/orders/P1") return { status: 200, body: { data: { ...order, status: "paid" } } };
      return undefined;
    };
    const closed = () => host.calls.filter((call) => call === "close_window").length;
    const backButton = () => [...root.querySelectorAll("button")].find((button) => button.textContent?.includes("换一个套餐"));

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      root.querySelector<HTMLButtonElement>(".package")!.click();
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS + 100);
      expect(root.textContent).toContain("已到账");
      if (goBack) {
        backButton()!.click();
        await vi.advanceTimersByTimeAsync(0);
        expect(root.querySelector(".package")).not.toBeNull();
      }
      await vi.advanceTimersByTimeAsync(CLOSE_AFTER_PAID_MS);
      expect(closed()).toBe(closes);
    } finally {
      vi.useRealTimers();
    }
  });

  test("a failed catalogue shows its message alone", async () => {
    host.server = (request) =>
      request.path === "recharge/packages" ? { status: 401, body: { error: { code: "unauthorized", message: "" } } } : undefined;
    const root = await openPage("../recharge/recharge.tsx");
    expect(root.textContent).toBe("充值积分请先登录。");
  });
});

describe("settings account panes", () => {
  test("the ledger shows −3.04 in the body colour and +0 in the brand colour", async () => {
    host.answers.token_get = () => "tok";
    host.server = (request) =>
      request.path.startsWith("credits/ledger")
        ? {
            status: 200,
            body: {
              data: {
                items: [
                  { id: "1", delta: -304, balance_after: 9308, reason: "analysis", note: "I think that the book is good." },
                  { id: "2", delta: 0, balance_after: 9612, reason: "admin_adjust", created_at: "2025-03-07T09:05:00" },
                ],
                next_cursor: null,
              },
            },
          }
        : undefined;
    const root = await openPage("../settings/settings.tsx", "?pane=ledger");
    host.deliver("account", ACCOUNT);
    await settle();
    const amounts = [...root.querySelectorAll(".list-row .font-semibold")];
    expect(amounts.map((amount) => [amount.textContent, amount.classList.contains("text-brand")])).toEqual([
      ["−3.04", false],
      ["+0", true],
    ]);
    expect(root.textContent).toContain("2025-03-07 09:05");
    expect(root.textContent).toContain("余额 93.08");
    expect(root.textContent).not.toContain("加载更多");
  });

  test("a failed list shows its message with 重试, which loads the first page again", async () => {
    host.answers.token_get = () => "tok";
    let fail = true;
    host.server = (request) => {
      if (!request.path.startsWith("recharge/orders")) return undefined;
      if (fail) return { status: 503, body: "" };
      return { status: 200, body: { data: { items: [], next_cursor: null } } };
    };
    const root = await openPage("../settings/settings.tsx", "?pane=recharges");
    host.deliver("account", ACCOUNT);
    await settle();
    expect(root.textContent).toContain("Parsolet服务器暂时不可用（HTTP 503），请稍后再试。");
    fail = false;
    const retry = [...root.querySelectorAll("button")].find((button) => button.textContent === "重试")!;
    retry.click();
    await settle();
    expect(root.textContent).toContain("还没有充值记录");
  });

  test.each<[string, string | null]>([
    ["a sign-in", null],
    ["a sign-out and a sign-in as someone else", "tok-a"],
  ])("after %s while the window is open, the ledger is the new account's", async (_, tokenAtOpen) => {
    let stored = tokenAtOpen;
    host.answers.token_get = () => stored;
    // Only the session the store holds now is valid; any other token is refused as a signed-out one.
    host.server = (request) => {
      if (!request.path.startsWith("credits/ledger")) return undefined;
      if (stored === null || request.headers.Authorization !== `Bearer ${stored}`) {
        return { status: 401, body: { error: { code: "unauthorized", message: "" } } };
      }
      const item = { id: stored, delta: 100, balance_after: 100, reason: "signup_bonus", note: `ledger of ${stored}` };
      return { status: 200, body: { data: { items: [item], next_cursor: null } } };
    };
    const root = await openPage("../settings/settings.tsx", "?pane=ledger");
    if (tokenAtOpen !== null) {
      host.deliver("account", ACCOUNT);
      await settle();
      expect(root.textContent).toContain(`ledger of ${tokenAtOpen}`);
    }
    stored = null;
    host.deliver("account", null);
    await settle();
    stored = "tok-b";
    host.deliver("account", { ...ACCOUNT, email: "other@example.com" });
    await settle();
    expect(root.textContent).toContain("ledger of tok-b");
    expect(root.textContent).not.toContain("请先登录。");
  });

  test("the refresh button spins until the next account event, or for 8 seconds at most", async () => {
    host.answers.token_get = () => "tok";
    const root = await openPage("../settings/settings.tsx");
    host.deliver("account", ACCOUNT);
    await settle();
    const button = () => root.querySelector<HTMLButtonElement>('button[aria-label="刷新余额"]')!;
    const refreshes = () => host.emitted.filter((event) => event.name === "account-refresh").length;

    const before = refreshes();
    button().click();
    await settle();
    expect(button().disabled).toBe(true);
    expect(refreshes()).toBe(before + 1);
    host.deliver("account", ACCOUNT);
    await settle();
    expect(button().disabled).toBe(false);

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      button().click();
      await vi.advanceTimersByTimeAsync(7999);
      expect(button().disabled).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(button().disabled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("settings history pane", () => {
  const key = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");
  const SENTENCES = ["First sentence here.", "Second sentence here."];

  function seed() {
    host.useMemoryCache();
    useInstantDigest();
    for (const [index, text] of SENTENCES.entries()) {
      const savedAt = `2025-03-0${index + 1}T10:00:00.000Z`;
      host.cache.set(`selections/${key(text)}`, JSON.stringify({ text, savedAt, value: { sentences: [text], truncated: false, total: 1 } }));
      host.cache.set(`sentences/${key(text)}`, JSON.stringify({ text, savedAt, value: { result: { kind: "sentence" }, aligned: true, problems: [] } }));
    }
  }
  const rows = (root: HTMLElement) => [...root.querySelectorAll(".history-row")].map((row) => row.querySelector(".clamp-2")!.textContent);
  const button = (root: HTMLElement, text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;

  test("deleting removes the entry at once even when the cache refuses; its sentence stays cached", async () => {
    seed();
    host.answers.cache_delete = () => {
      throw new Error("disk full");
    };
    const root = await openPage("../settings/settings.tsx", "?pane=history");
    expect(rows(root)).toEqual(["Second sentence here.", "First sentence here."]);
    button(root, "删除").click();
    await settle();
    expect(rows(root)).toEqual(["First sentence here."]);
    expect(host.invoked.filter((call) => call.cmd === "cache_delete").map((call) => call.args)).toEqual([
      { kind: "selections", key: key("Second sentence here.") },
    ]);
    expect(host.cache.has(`sentences/${key("Second sentence here.")}`)).toBe(true);
  });

  test("an entry whose results went away after listing says so in its view", async () => {
    seed();
    const root = await openPage("../settings/settings.tsx", "?pane=history");
    host.cache.delete(`sentences/${key("First sentence here.")}`);
    root.querySelectorAll<HTMLButtonElement>(".history-open")[1].click();
    await settle();
    expect(root.textContent).toContain("这条记录的句子结果已经不在本机了");
    expect(root.querySelector("iframe")).toBeNull();
    button(root, "‹分析记录").click();
    await settle();
    expect(rows(root)).toHaveLength(2);
  });
});

describe("settings general and about panes", () => {
  const button = (root: HTMLElement, text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;

  test("a switch merges its change into the record, saves it and broadcasts it", async () => {
    host.useMemoryCache();
    localStorage.clear();
    const root = await openPage("../settings/settings.tsx", "?pane=general");
    button(root, "主 · 谓 · 宾").click();
    await settle();
    const checkbox = root.querySelector<HTMLInputElement>("input[type=checkbox]")!;
    checkbox.click();
    await settle();
    const saved = host.emitted.filter((event) => event.name === "settings").map((event) => [event.to, event.payload]);
    expect(saved).toEqual([
      [null, { labelLanguage: "zh", selectionEnabled: true }],
      [null, { labelLanguage: "zh", selectionEnabled: false }],
    ]);
    expect(localStorage.getItem("labelLanguage")).toBe("zh");
    expect(button(root, "主 · 谓 · 宾").getAttribute("aria-pressed")).toBe("true");
  });

  test("a record broadcast by another window shows here", async () => {
    host.useMemoryCache();
    const root = await openPage("../settings/settings.tsx", "?pane=general");
    host.deliver("settings", { labelLanguage: "zh", selectionEnabled: false });
    await settle();
    expect(button(root, "主 · 谓 · 宾").getAttribute("aria-pressed")).toBe("true");
    expect(root.querySelector<HTMLInputElement>("input[type=checkbox]")!.checked).toBe(false);
  });

  test.each<[string, () => unknown]>([
    ["bytes 0 with sentences", () => ({ sentences: 12, bytes: 0 })],
    [
      "a failed read",
      () => {
        throw new Error("no cache");
      },
    ],
  ])("%s shows 暂无缓存 with 清除缓存 disabled", async (_, stats) => {
    host.answers.cache_stats = stats;
    const root = await openPage("../settings/settings.tsx", "?pane=general");
    expect(root.textContent).toContain("暂无缓存");
    expect(button(root, "清除缓存").disabled).toBe(true);
  });

  test("a failed clear still ends the clearing and reads the statistics again", async () => {
    let reads = 0;
    host.answers.cache_stats = () => {
      reads += 1;
      return { sentences: 3, bytes: 1536 };
    };
    host.answers.cache_clear = () => {
      throw new Error("busy");
    };
    const root = await openPage("../settings/settings.tsx", "?pane=general");
    expect(root.textContent).toContain("已缓存 3 句 · 1.5 KB");
    button(root, "清除缓存").click();
    await settle();
    const confirm = root.querySelector('[role="alertdialog"]')!;
    [...confirm.querySelectorAll("button")].find((b) => b.textContent === "清除缓存")!.click();
    await settle();
    expect(root.querySelector('[role="alertdialog"]')).toBeNull();
    expect(reads).toBe(2);
    expect(button(root, "清除缓存").disabled).toBe(false);
  });

  test.each<[string, string | null, boolean, string]>([
    ["v1.0.2", "1.0.1", true, "发现新版本，到官网下载安装包覆盖安装即可，设置和本地缓存都会保留。"],
    ["1.0.1", "1.0.1", false, "已是最新版本。"],
    ["1.0.0", "1.0.1", false, "已是最新版本。"],
    ["1.0", "1.0.1", false, "已是最新版本。"],
  ])("release %s against %s: newer %s", async (release, running, newer, line) => {
    vi.mocked(host.global.app.getVersion).mockResolvedValue(running ?? "");
    host.server = (request) =>
      request.path === "app/windows" ? { status: 200, body: { data: { latest_version: release } } } : undefined;
    const root = await openPage("../settings/settings.tsx", "?pane=about");
    expect(root.textContent).toContain(`版本 ${running}`);
    expect(root.textContent).toContain(line);
    expect(root.querySelector('nav [aria-label="有新版本"]') !== null).toBe(newer);
    expect(button(root, `有新版本 ${release}`) !== undefined).toBe(newer);
  });
});

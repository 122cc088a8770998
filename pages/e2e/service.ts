// A small stand-in for the account and payment service, on a free loopback port, for the browser
// tests of the account pages. It answers the endpoints those pages call under `<root>/api/v1/`, with
// the `{data}` / `{error: {code, message}}` envelope and the service's snake_case records, keeps the
// codes it "mails" in an outbox, and serves a payment code page and a payment simulator page.
//
// The tests reach it only through `root` and the few methods below, so pointing them at the real
// service later means replacing this object by one with the same members.

import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";

export const SIGNUP_BONUS = 1000;
export const COST_RANGE = { min: 10, max: 25 };
export const LATEST_VERSION = "1.0.2";
const PAGE_SIZE = 20;
const MAX_CHARS = 600;

interface LedgerRow {
  id: string;
  delta: number;
  balance_after: number;
  reason: string;
  note: string | null;
  created_at: string;
}

interface OrderRow {
  out_trade_no: string;
  package_name: string;
  amount_cents: number;
  credits: number;
  bonus_credits: number;
  status: string;
  created_at: string;
  paid_at: string | null;
  expires_at: string;
  email: string;
}

interface User {
  email: string;
  credits: number;
  ledger: LedgerRow[];
}

export const PACKAGES = [
  { id: 1, name: "体验包", price_cents: 990, credits: 10000, bonus_credits: 0, badge: null },
  { id: 2, name: "标准包", price_cents: 1990, credits: 20000, bonus_credits: 2000, badge: "推荐" },
  { id: 3, name: "进阶包", price_cents: 4990, credits: 50000, bonus_credits: 8000, badge: null },
  { id: 4, name: "专业包", price_cents: 9990, credits: 100000, bonus_credits: 20000, badge: "最划算" },
];

type Answer = { status: number; body: unknown; type?: string };

const data = (value: unknown): Answer => ({ status: 200, body: { data: value } });
const failure = (status: number, code: string, message: string): Answer => ({ status, body: { error: { code, message } } });

function page<T>(rows: T[], cursor: string | null): { items: T[]; next_cursor: string | null } {
  const start = cursor === null ? 0 : Number(cursor);
  const items = rows.slice(start, start + PAGE_SIZE);
  const next = start + PAGE_SIZE < rows.length ? String(start + PAGE_SIZE) : null;
  return { items, next_cursor: next };
}

export class StandInService {
  /** The last code "mailed" to each address. */
  readonly outbox = new Map<string, string>();
  private readonly users = new Map<string, User>();
  private readonly tokens = new Map<string, string>();
  private readonly orders: OrderRow[] = [];
  private server: Server | null = null;
  private clock = Date.UTC(2026, 2, 7, 1, 5);
  root = "";

  async start(): Promise<void> {
    this.server = createServer((request, response) => void this.handle(request, response));
    await new Promise<void>((done) => this.server!.listen(0, "127.0.0.1", done));
    const address = this.server.address();
    if (address === null || typeof address === "string") throw new Error("no port");
    this.root = `http://127.0.0.1:${address.port}/parsolet`;
  }

  async stop(): Promise<void> {
    await new Promise<void>((done) => (this.server ? this.server.close(() => done()) : done()));
  }

  /** Creates a user with a session, the given balance and `entries` ledger rows; answers its token. */
  signedInUser(email: string, credits: number, entries = 0): string {
    const user = this.user(email);
    for (let index = 0; index < entries; index += 1) {
      const delta = index % 5 === 0 ? 2000 : -(20 + index);
      this.addLedger(user, delta, index % 5 === 0 ? "recharge" : "analysis", index % 5 === 0 ? null : `Sentence ${index}`);
    }
    user.credits = credits;
    const token = randomBytes(16).toString("hex");
    this.tokens.set(token, email);
    return token;
  }

  /** Places `count` orders for a user, every other one paid. */
  addOrders(email: string, count: number): void {
    for (let index = 0; index < count; index += 1) {
      const order = this.newOrder(email, PACKAGES[index % PACKAGES.length]);
      if (index % 2 === 0) this.markPaid(order);
    }
  }

  orderStatus(id: string): string | undefined {
    return this.orders.find((order) => order.out_trade_no === id)?.status;
  }

  private now(): string {
    this.clock += 60_000;
    return new Date(this.clock).toISOString();
  }

  private user(email: string): User {
    let user = this.users.get(email);
    if (user === undefined) {
      user = { email, credits: 0, ledger: [] };
      this.users.set(email, user);
    }
    return user;
  }

  private accountRecord(user: User) {
    return { email: user.email, credits: user.credits, cost_range: COST_RANGE };
  }

  private addLedger(user: User, delta: number, reason: string, note: string | null): void {
    user.credits += delta;
    user.ledger.unshift({
      id: randomBytes(6).toString("hex"),
      delta,
      balance_after: user.credits,
      reason,
      note,
      created_at: this.now(),
    });
  }

  private newOrder(email: string, pack: (typeof PACKAGES)[number]): OrderRow {
    const order: OrderRow = {
      out_trade_no: `P${this.clock}${String(this.orders.length).padStart(4, "0")}`,
      package_name: pack.name,
      amount_cents: pack.price_cents,
      credits: pack.credits,
      bonus_credits: pack.bonus_credits,
      status: "pending",
      created_at: this.now(),
      paid_at: null,
      expires_at: new Date(this.clock + 15 * 60_000).toISOString(),
      email,
    };
    this.orders.unshift(order);
    return order;
  }

  private markPaid(order: OrderRow): void {
    if (order.status !== "pending") return;
    order.status = "paid";
    order.paid_at = this.now();
    this.addLedger(this.user(order.email), order.credits + order.bonus_credits, "recharge", null);
  }

  private orderRecord(order: OrderRow) {
    const { email, ...record } = order;
    return { ...record, balance: this.user(email).credits };
  }

  private async handle(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString("utf8");
    let body: Record<string, unknown> = {};
    try {
      body = text === "" ? {} : (JSON.parse(text) as Record<string, unknown>);
    } catch {
      body = {};
    }
    const url = new URL(request.url ?? "/", "http://stand-in");
    const answer = this.route(request.method ?? "GET", url, body, request.headers.authorization);
    const payload = typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
    response
      .writeHead(answer.status, { "content-type": answer.type ?? "application/json; charset=utf-8" })
      .end(payload);
  }

  private route(method: string, url: URL, body: Record<string, unknown>, authorization: string | undefined): Answer {
    const path = url.pathname.replace(/^\/parsolet/, "");
    const signedIn = (): User | null => {
      const token = authorization?.replace(/^Bearer /, "");
      const email = token === undefined ? undefined : this.tokens.get(token);
      return email === undefined ? null : this.user(email);
    };

    // The payment pages a phone would see: the code, and a simulator that "pays" an order.
    const qr = /^\/pay\/qr\/([\w-]+)$/.exec(path);
    if (qr && method === "GET") return { status: 200, type: "text/html; charset=utf-8", body: qrPage(qr[1]) };
    const sim = /^\/pay\/sim\/([\w-]+)$/.exec(path);
    if (sim) {
      const order = this.orders.find((candidate) => candidate.out_trade_no === sim[1]);
      if (order === undefined) return { status: 404, body: "no such order", type: "text/plain" };
      if (method === "POST") this.markPaid(order);
      return { status: 200, type: "text/html; charset=utf-8", body: simulatorPage(order.out_trade_no, order.status) };
    }

    const api = path.replace(/^\/api\/v1\//, "");
    const route = `${method} ${api}`;
    if (route === "POST auth/email/send") {
      const email = typeof body.email === "string" ? body.email : "";
      if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return failure(400, "invalid_email", "邮箱地址不正确。");
      this.outbox.set(email, String(100000 + (randomBytes(3).readUIntBE(0, 3) % 900000)));
      return data({ sent: true });
    }
    if (route === "POST auth/email/verify") {
      const email = String(body.email ?? "");
      if (this.outbox.get(email) !== body.code) return failure(400, "invalid_code", "验证码不正确或已过期。");
      this.outbox.delete(email);
      const isNew = !this.users.has(email);
      const user = this.user(email);
      if (isNew) this.addLedger(user, SIGNUP_BONUS, "signup_bonus", null);
      const token = randomBytes(16).toString("hex");
      this.tokens.set(token, email);
      return data({
        token,
        user: this.accountRecord(user),
        signup_bonus: isNew ? SIGNUP_BONUS : 0,
        signup_bonus_skipped: null,
      });
    }
    if (route === "GET estimate") {
      const chars = Math.min(MAX_CHARS, Number(url.searchParams.get("chars")));
      return data({ chars, credits: Math.ceil(chars / 4), max_chars: MAX_CHARS });
    }
    if (route === "GET app/windows") return data({ latest_version: LATEST_VERSION });

    const user = signedIn();
    if (user === null) return failure(401, "unauthorized", "登录已过期，请重新登录。");
    const cursor = url.searchParams.get("cursor");
    if (route === "GET me") return data(this.accountRecord(user));
    if (route === "GET credits/ledger") return data(page(user.ledger, cursor));
    if (route === "GET recharge/orders") {
      const mine = this.orders.filter((order) => order.email === user.email).map((order) => this.orderRecord(order));
      return data(page(mine, cursor));
    }
    if (route === "GET recharge/packages") {
      return data({ balance: user.credits, cost_range: COST_RANGE, payment_enabled: true, packages: PACKAGES });
    }
    if (route === "POST recharge/orders") {
      const pack = PACKAGES.find((candidate) => candidate.id === body.packageId);
      if (pack === undefined) return failure(404, "no_package", "没有这个套餐。");
      const order = this.newOrder(user.email, pack);
      return data({ order: this.orderRecord(order), qr_url: `${this.root}/pay/qr/${order.out_trade_no}` });
    }
    const one = /^GET recharge\/orders\/([\w-]+)$/.exec(route);
    if (one) {
      const order = this.orders.find((candidate) => candidate.out_trade_no === one[1] && candidate.email === user.email);
      return order === undefined ? failure(404, "not_found", "订单不存在。") : data(this.orderRecord(order));
    }
    return failure(404, "not_found", "Not found");
  }
}

/** A code-like picture of the order id: only something to frame, never scanned. */
function qrPage(id: string): string {
  let cells = "";
  let seed = [...id].reduce((sum, char) => (sum * 31 + char.charCodeAt(0)) >>> 0, 7);
  for (let y = 0; y < 21; y += 1) {
    for (let x = 0; x < 21; x += 1) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const finder = (x < 7 && y < 7) || (x > 13 && y < 7) || (x < 7 && y > 13);
      const dark = finder ? x % 6 === 0 || y % 6 === 0 || (x % 7 > 1 && x % 7 < 5 && y % 7 > 1 && y % 7 < 5) : seed % 3 === 0;
      if (dark) cells += `<rect x="${x}" y="${y}" width="1" height="1"/>`;
    }
  }
  return `<!doctype html><html><body style="margin:0;background:#fff">
<svg viewBox="-2 -2 25 25" width="200" height="200" shape-rendering="crispEdges" fill="#111">${cells}</svg>
</body></html>`;
}

function simulatorPage(id: string, status: string): string {
  return `<!doctype html><html lang="zh-CN"><body>
<p id="status">${status}</p>
<form method="post" action="/parsolet/pay/sim/${id}"><button id="pay" type="submit">确认付款</button></form>
</body></html>`;
}

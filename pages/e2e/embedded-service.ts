// The embedded service for the browser tests: the built `parsolet-service` on a free loopback port
// with a temporary data folder of its own, started by a test file and stopped at its end. The tests
// reach it only through its public API, its loopback-only outbox and payment pages, and its own
// `--adjust` option (run while the server is stopped) for balances the API cannot produce.

import { type ChildProcess, execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const pagesDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "..");

/** The service binary: PARSOLET_SERVICE_BIN, else the one `make build` leaves in build/service. */
export const SERVICE_BIN = process.env.PARSOLET_SERVICE_BIN ?? resolve(pagesDir, "..", "build", "service", "parsolet-service");

const LISTENING = /^parsolet-service: listening on (\S+) \(data in /;

interface Envelope<T> {
  data?: T;
  error?: { code: string; message: string };
}

export interface Order {
  out_trade_no: string;
  status: string;
  credits: number;
  bonus_credits: number;
}

/** One account to make before the tests: its balance, ledger rows and orders. */
export interface AccountSeed {
  email: string;
  /** The balance, in hundredths, the account ends with. */
  credits: number;
  /** Ledger rows added by `--adjust`, the last of which brings the balance to `credits`. */
  entries?: number;
  /** Orders placed through the API, of the packages in turn; every other one paid, the first included. */
  orders?: number;
}

export class EmbeddedService {
  /** The service's root, `http://127.0.0.1:PORT/parsolet`, while it runs. */
  root = "";
  private child: ChildProcess | null = null;
  private exited: Promise<void> = Promise.resolve();
  private readonly folder: string;

  /** `settings` are further command-line options, e.g. `["--signup-bonus", "1000"]`. */
  constructor(private readonly settings: string[] = []) {
    if (!existsSync(SERVICE_BIN)) {
      throw new Error(
        `The browser tests need the embedded service, but ${SERVICE_BIN} does not exist: run \`make build\` ` +
          "at the top of the project first (or set PARSOLET_SERVICE_BIN to a built parsolet-service).",
      );
    }
    this.folder = mkdtempSync(join(tmpdir(), "parsolet-e2e-service-"));
  }

  /** Starts the server and waits for its "listening on" line. */
  async start(): Promise<void> {
    if (this.child !== null) throw new Error("the service is already running");
    const args = ["--host", "127.0.0.1", "--port", "0", "--data", this.folder, ...this.settings];
    const child = spawn(SERVICE_BIN, args, { stdio: ["ignore", "pipe", "pipe"] });
    this.child = child;
    let errors = "";
    child.stderr!.setEncoding("utf8").on("data", (chunk: string) => (errors += chunk));
    this.exited = new Promise((done) => child.once("exit", () => done()));
    this.root = await new Promise<string>((done, fail) => {
      const lines = createInterface({ input: child.stdout! });
      lines.on("line", (line) => {
        const match = LISTENING.exec(line);
        if (match) done(match[1]);
      });
      child.once("error", fail);
      child.once("exit", (code, signal) =>
        fail(new Error(`parsolet-service stopped before listening (${signal ?? `exit ${code}`}): ${errors.trim()}`)),
      );
    });
  }

  /** Stops the server (SIGTERM) and waits for it to exit. */
  async stop(): Promise<void> {
    const child = this.child;
    if (child === null) return;
    this.child = null;
    this.root = "";
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await this.exited;
  }

  /** Stops the server and removes its data folder. */
  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.folder, { recursive: true, force: true });
  }

  /** `--adjust EMAIL DELTA` on this data folder; the server must be stopped. Answers the balance after. */
  adjust(email: string, delta: number): Promise<number> {
    if (this.child !== null) throw new Error("stop the service before adjusting a balance");
    return new Promise((done, fail) => {
      execFile(SERVICE_BIN, ["--data", this.folder, "--adjust", email, String(delta)], (error, stdout, stderr) => {
        if (error) fail(new Error(`parsolet-service --adjust ${email} ${delta}: ${stderr.trim() || error.message}`));
        else done(Number(stdout.trim()));
      });
    });
  }

  /** An API call under `/api/v1`; answers the `data` member, throwing on an error answer. */
  async api<T>(method: string, path: string, options: { token?: string; body?: unknown } = {}): Promise<T> {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
    if (options.body !== undefined) headers["Content-Type"] = "application/json";
    const response = await fetch(`${this.root}/api/v1/${path}`, {
      method,
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
    });
    const envelope = (await response.json()) as Envelope<T>;
    if (!response.ok || envelope.error !== undefined) {
      throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(envelope.error ?? envelope)}`);
    }
    return envelope.data as T;
  }

  /** The latest sign-in code in the outbox for `email`, if any. */
  async code(email: string): Promise<string | undefined> {
    const response = await fetch(`${this.root}/outbox?format=json`);
    const envelope = (await response.json()) as Envelope<{ to: string; code: string }[]>;
    return envelope.data?.find((mail) => mail.to === email.toLowerCase())?.code;
  }

  /** Signs `email` in through the API, without a device (so without a sign-up bonus); answers the token. */
  async signIn(email: string): Promise<string> {
    await this.api("POST", "auth/email/send", { body: { email, consent: { terms: true } } });
    const code = await this.code(email);
    if (code === undefined) throw new Error(`no sign-in code for ${email} in the outbox`);
    const answer = await this.api<{ token: string }>("POST", "auth/email/verify", { body: { email, code } });
    return answer.token;
  }

  order(token: string, id: string): Promise<Order> {
    return this.api<Order>("GET", `recharge/orders/${encodeURIComponent(id)}`, { token });
  }

  /** Presses the payment page's loopback pay button: its form's POST. */
  async pay(id: string): Promise<void> {
    const response = await fetch(`${this.root}/pay/${encodeURIComponent(id)}`, { method: "POST", redirect: "manual" });
    if (response.status !== 303) throw new Error(`paying ${id}: ${response.status} ${await response.text()}`);
  }

  /**
   * Makes the accounts through the API (sign-in, orders, payments), then stops the server, sets the
   * balances and ledgers with `--adjust` and starts it again. Answers each account's session token.
   */
  async seed(accounts: AccountSeed[]): Promise<Map<string, string>> {
    const tokens = new Map<string, string>();
    const balances = new Map<string, number>();
    for (const account of accounts) {
      const token = await this.signIn(account.email);
      tokens.set(account.email, token);
      for (let index = 0; index < (account.orders ?? 0); index += 1) {
        const placed = await this.api<{ order: Order }>("POST", "recharge/orders", {
          token,
          body: { packageId: (index % 4) + 1 },
        });
        if (index % 2 === 0) await this.pay(placed.order.out_trade_no);
      }
      balances.set(account.email, (await this.api<{ credits: number }>("GET", "me", { token })).credits);
    }
    await this.stop();
    for (const account of accounts) {
      let balance = balances.get(account.email)!;
      const entries = Math.max(account.entries ?? 1, 1);
      // Recharges and analyses in turn; the balance never goes below zero.
      for (let index = 0; index < entries - 1; index += 1) {
        balance = await this.adjust(account.email, index % 5 === 0 ? 2000 : -(20 + index));
      }
      if (account.credits === balance) {
        throw new Error(`${account.email}: choose a balance the last adjustment can change`);
      }
      await this.adjust(account.email, account.credits - balance);
    }
    await this.start();
    return tokens;
  }
}

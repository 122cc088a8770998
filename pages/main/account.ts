// The one signed-in session of the program: the token (held by the main page's service client and
// kept in the host's token store), the account record, and the refreshes of it.
//
// Late answers are made harmless by the `session` epoch, raised on every sign-in, sign-out, expiry
// and restored token, and by `balanceRevision`, raised whenever an analysis reports a balance.

import { errorMessage, formatCredits, isAPIError, type Account, type APIClient, type AuthResult, type TokenStore } from "../platform";

interface Refresh {
  session: number;
  /** Set by a refresh asked for while this one runs: fetch once more. */
  again: boolean;
  promise: Promise<void>;
}

export type AccountListener = (account: Account | null) => void;

export class AccountSession {
  account: Account | null = null;
  session = 0;
  balanceRevision = 0;
  refreshing: Refresh | null = null;
  private readonly listeners = new Set<AccountListener>();

  constructor(
    readonly api: APIClient,
    private readonly tokens: TokenStore,
  ) {}

  /** True while the client holds a token, whether or not the account has arrived. */
  get isSignedIn(): boolean {
    return Boolean(this.api.currentToken);
  }

  /** The listener gets the account (or null) after every change; returns its remover. */
  onChange(listener: AccountListener): () => void {
    const wrapped: AccountListener = (account) => listener(account);
    this.listeners.add(wrapped);
    return () => void this.listeners.delete(wrapped);
  }

  /** Installs the stored token, if any, and fetches the account. */
  async restore(): Promise<void> {
    const epoch = this.session;
    let token: string | null = null;
    try {
      token = await this.tokens.load();
    } catch {
      token = null;
    }
    // A sign-in or sign-out while the token was loading wins.
    if (!token || this.session !== epoch) return;
    this.session += 1;
    this.api.setToken(token);
    await this.refresh();
  }

  /** Resolves to the store's error text when the token could not be saved, else to null. */
  async signIn(auth: AuthResult): Promise<string | null> {
    this.session += 1;
    this.api.setToken(auth.token);
    this.account = auth.account;
    let notSaved: string | null = null;
    try {
      await this.tokens.save(auth.token);
    } catch (reason) {
      // The session lives in memory until the program ends.
      notSaved = errorMessage(reason);
      console.error("Parsolet: cannot save token:", notSaved);
    }
    this.notify();
    return notSaved;
  }

  /** Ends the session at the user's request and tells the service (whose failures are ignored). */
  async signOut(): Promise<void> {
    const token = this.api.currentToken;
    this.clearLocal();
    if (!token) return;
    try {
      await this.api.logout(token);
    } catch {
      // The local session is already gone.
    }
  }

  /** Ends the session because the service rejected the token; the service is not told. */
  sessionExpired(): void {
    this.clearLocal();
  }

  /** Fetches the account again; calls made while a fetch is out fold into one further fetch. */
  refresh(): Promise<void> {
    const token = this.api.currentToken;
    if (!token) return Promise.resolve();
    if (this.refreshing !== null && this.refreshing.session === this.session) {
      this.refreshing.again = true;
      return this.refreshing.promise;
    }
    const refresh: Refresh = { session: this.session, again: false, promise: Promise.resolve() };
    this.refreshing = refresh;
    refresh.promise = this.fetchLoop(refresh, token);
    return refresh.promise;
  }

  /** Applies a balance reported by an analysis. */
  updateBalance(credits: number): void {
    if (this.account === null || this.account.credits === credits) return;
    this.balanceRevision += 1;
    this.account = { ...this.account, credits };
    this.notify();
  }

  private async fetchLoop(refresh: Refresh, token: string): Promise<void> {
    const valid = () => refresh.session === this.session && this.api.currentToken === token;
    try {
      do {
        refresh.again = false;
        const revision = this.balanceRevision;
        let account: Account;
        try {
          account = await this.api.me();
        } catch (reason) {
          if (!valid()) return;
          if (isAPIError(reason, "unauthorized")) this.sessionExpired();
          // Any other failure leaves the account as it was; a later refresh tries again.
          return;
        }
        if (!valid()) return;
        if (this.balanceRevision !== revision) {
          // An analysis reported a balance while `me` was out: this answer may be older than it.
          refresh.again = true;
          continue;
        }
        this.account = account;
        this.notify();
      } while (refresh.again && valid());
    } finally {
      if (this.refreshing === refresh) this.refreshing = null;
    }
  }

  private clearLocal(): void {
    this.session += 1;
    this.api.setToken(null);
    this.account = null;
    this.tokens.save(null).catch(() => {});
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(this.account);
      } catch (reason) {
        console.error("Parsolet: account listener failed:", errorMessage(reason));
      }
    }
  }
}

/** The tray's account line and action for an account (null when none is known). */
export function accountMenuText(account: Account | null): { line: string; action: string } {
  if (account === null) return { line: "未登录 · 登录后即可分析", action: "登录…" };
  const name = account.email === "" ? "Parsolet账户" : account.email;
  return { line: `${name} · 余额 ${formatCredits(account.credits)} 积分`, action: "充值…" };
}

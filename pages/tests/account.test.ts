import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { accountMenuText, AccountSession } from "../main/account";
import { APIClient, identityFromDeviceInfo, tokenStore, type Account } from "../platform";
import { installFakeHost, removeHost, settle, type FakeHost, type FakeRequest } from "./fake-host";

const BASE = "http://127.0.0.1:3100/parsolet/api/v1";
const ACCOUNT: Account = { email: "a@b.c", credits: 9612, costRange: null };

let host: FakeHost;
let auth: AccountSession;
let seen: (Account | null)[];

beforeEach(() => {
  host = installFakeHost();
  auth = new AccountSession(new APIClient(BASE, identityFromDeviceInfo(null)), tokenStore);
  seen = [];
  auth.onChange((account) => seen.push(account));
});
afterEach(removeHost);

const meRequests = () => host.requests.filter((request) => request.path === "me");
const answerMe = (request: FakeRequest, credits: number) => request.ok({ email: "a@b.c", credits });

function signInResult(token: string) {
  return { token, account: ACCOUNT, signupBonus: 0, signupBonusSkipped: null };
}

test("restore installs the stored token and fetches the account", async () => {
  host.answers.token_get = () => "stored";
  host.server = () => ({ status: 200, body: { data: { email: "a@b.c", credits: 500 } } });
  await auth.restore();
  expect(auth.session).toBe(1);
  expect(auth.isSignedIn).toBe(true);
  expect(meRequests()[0].headers.Authorization).toBe("Bearer stored");
  expect(seen).toEqual([{ email: "a@b.c", credits: 500, costRange: null }]);
});

test.each([
  ["no token", () => null],
  ["an empty token", () => ""],
  ["a failing store", () => {
    throw new Error("secret service unavailable");
  }],
])("restore with %s changes nothing", async (_name, answer) => {
  host.answers.token_get = answer;
  await auth.restore();
  expect([auth.session, auth.isSignedIn, host.requests.length, seen.length]).toEqual([0, false, 0, 0]);
});

test("a sign-in that arrives while restore loads the token wins", async () => {
  let release!: (token: string) => void;
  host.answers.token_get = () => new Promise((resolve) => (release = resolve));
  const restoring = auth.restore();
  await settle();
  await auth.signIn(signInResult("fresh"));
  release("stale");
  await restoring;
  expect(auth.api.currentToken).toBe("fresh");
  expect(host.requests).toEqual([]);
  expect(host.invoked.filter((call) => call.cmd === "token_set")).toEqual([{ cmd: "token_set", args: { token: "fresh" } }]);
});

test("sign-in keeps the session in memory when the token cannot be saved", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  host.answers.token_set = () => {
    throw new Error("locked");
  };
  await auth.signIn(signInResult("t"));
  expect(error.mock.calls).toEqual([["Parsolet: cannot save token:", "locked"]]);
  expect([auth.isSignedIn, auth.account, seen]).toEqual([true, ACCOUNT, [ACCOUNT]]);
});

test("three refreshes while me is out cause exactly one more me, and all see the same completion", async () => {
  await auth.signIn(signInResult("t"));
  const first = auth.refresh();
  await settle();
  const folded = [auth.refresh(), auth.refresh(), auth.refresh()];
  expect(folded.every((promise) => promise === first)).toBe(true);
  answerMe(meRequests()[0], 100);
  await settle();
  expect(meRequests()).toHaveLength(2);
  answerMe(meRequests()[1], 200);
  await Promise.all(folded);
  expect(meRequests()).toHaveLength(2);
  expect(auth.account?.credits).toBe(200);
  expect(auth.refreshing).toBeNull();
});

test("a balance applied while me is out drops the answer and asks again", async () => {
  await auth.signIn(signInResult("t"));
  const refreshing = auth.refresh();
  await settle();
  auth.updateBalance(9500);
  answerMe(meRequests()[0], 9612);
  await settle();
  expect(auth.account?.credits).toBe(9500);
  expect(meRequests()).toHaveLength(2);
  answerMe(meRequests()[1], 9490);
  await refreshing;
  expect(seen.map((account) => account?.credits)).toEqual([9612, 9500, 9490]);
});

test("a 401 of an older session does nothing", async () => {
  await auth.signIn(signInResult("old"));
  void auth.refresh();
  await settle();
  void auth.signOut();
  await auth.signIn(signInResult("new"));
  meRequests()[0].respond(401, {});
  await settle();
  expect([auth.api.currentToken, auth.account]).toEqual(["new", ACCOUNT]);
});

test("me answering 401 ends the session without a logout request", async () => {
  await auth.signIn(signInResult("t"));
  host.server = (request) => (request.path === "me" ? { status: 401, body: {} } : undefined);
  await auth.refresh();
  expect([auth.isSignedIn, auth.account, seen.at(-1)]).toEqual([false, null, null]);
  expect(host.invoked.at(-1)).toEqual({ cmd: "token_set", args: { token: null } });
  expect(host.requests.map((request) => request.path)).toEqual(["me"]);
});

test.each([
  ["a network failure", { status: 503, body: "" }],
  ["an undecodable answer", { status: 200, body: { data: { email: "a@b.c", credits: 1.5 } } }],
])("me failing with %s leaves the account as it was", async (_name, answer) => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  await auth.signIn(signInResult("t"));
  host.server = () => answer;
  await auth.refresh();
  expect([auth.isSignedIn, auth.account, seen.length]).toEqual([true, ACCOUNT, 1]);
});

test("sign-out clears locally first, then tells the service with the old token and ignores its failure", async () => {
  await auth.signIn(signInResult("t"));
  host.server = () => ({ status: 500, body: {} });
  await auth.signOut();
  expect(host.requests.map((request) => [request.path, request.headers.Authorization])).toEqual([["auth/logout", "Bearer t"]]);
  expect([auth.isSignedIn, auth.account, seen.at(-1)]).toEqual([false, null, null]);
});

test("sign-out while signed out only notifies with null and sends no request", async () => {
  await auth.signOut();
  expect(seen).toEqual([null]);
  expect(host.requests).toEqual([]);
});

test("updateBalance with the balance already shown notifies nobody", async () => {
  await auth.signIn(signInResult("t"));
  auth.updateBalance(9612);
  expect([seen.length, auth.balanceRevision]).toEqual([1, 0]);
  auth.updateBalance(9600);
  expect([seen.length, auth.balanceRevision, auth.account?.credits]).toEqual([2, 1, 9600]);
});

test("refresh without a token settles at once", async () => {
  await auth.refresh();
  expect(host.requests).toEqual([]);
});

test("a removed listener is not called again", async () => {
  const calls: unknown[] = [];
  const remove = auth.onChange((account) => calls.push(account));
  remove();
  await auth.signOut();
  expect(calls).toEqual([]);
});

test.each<[Account | null, { line: string; action: string }]>([
  [null, { line: "未登录 · 登录后即可分析", action: "登录…" }],
  [{ email: "", credits: 9612, costRange: null }, { line: "Parsolet账户 · 余额 96.12 积分", action: "充值…" }],
  [{ email: "a@b.c", credits: 123400, costRange: null }, { line: "a@b.c · 余额 1,234 积分", action: "充值…" }],
])("the tray line for %j", (account, text) => {
  expect(accountMenuText(account)).toEqual(text);
});

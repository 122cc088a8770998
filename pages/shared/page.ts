// The start-up the login, recharge and settings pages share: a service client (reading the stored
// session token for the pages that need one) and the account that the main page owns, asked for
// once and then followed through the `account` event. Also the links to the service's documents.

import {
  type Account,
  type APIClient,
  createAPIClient,
  emit,
  emitTo,
  errorMessage,
  EVENTS,
  listen,
  openUrl,
  SERVICE_ROOT,
  tokenStore,
} from "../platform";

/** The account as last received: undefined until the first `account` event, null when signed out. */
export type AccountSnapshot = Account | null | undefined;

/** The account of an `account` payload; null for null or anything that is not an account. */
export function accountFrom(payload: unknown): Account | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { email, credits, costRange } = payload as Record<string, unknown>;
  if (typeof email !== "string" || typeof credits !== "number" || !Number.isFinite(credits)) return null;
  const range = costRange as { min?: unknown; max?: unknown } | null | undefined;
  const valid = range && typeof range.min === "number" && typeof range.max === "number";
  return { email, credits, costRange: valid ? { min: range.min as number, max: range.max as number } : null };
}

/** The session token as the host stores it now; a failed read counts as none. */
async function storedToken(): Promise<string | null> {
  try {
    return await tokenStore.load();
  } catch {
    return null;
  }
}

/**
 * A service client; with `withToken` it sends the stored session token, read anew for each request,
 * so that a sign-in or sign-out made elsewhere while the window is open holds for its next request.
 */
export async function createPageClient(withToken: boolean): Promise<APIClient> {
  const client = await createAPIClient();
  if (withToken) client.setTokenSource(storedToken);
  return client;
}

export interface AccountWatch {
  /** "broadcast": the login page's way, asking right after subscribing; "main": once subscribed. */
  ask: "broadcast" | "main";
  onAccount(account: Account | null): void;
  /** Runs once the subscription is confirmed and the main page has been asked. */
  onSubscribed?(): void;
}

/** Follows the main page's account; resolves to nothing, and returns the function that stops it. */
export function watchAccount(watch: AccountWatch): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const subscription = listen(EVENTS.account, (payload) => {
    if (!stopped) watch.onAccount(accountFrom(payload));
  });
  if (watch.ask === "broadcast") {
    emit(EVENTS.accountRequest, null).catch((reason) =>
      console.error("Parsolet: cannot request the account:", errorMessage(reason)),
    );
  }
  subscription.then(
    async (remove) => {
      if (stopped) {
        remove();
        return;
      }
      unlisten = remove;
      if (watch.ask === "main") {
        try {
          await emitTo("main", EVENTS.accountRequest, null);
        } catch (reason) {
          console.error("Parsolet: cannot request the account:", errorMessage(reason));
        }
      }
      if (!stopped) watch.onSubscribed?.();
    },
    (reason) => console.error("Parsolet: cannot subscribe to account:", errorMessage(reason)),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

/** The address of a service document ("terms", "privacy", or "" for the root page); null without a root. */
export function serviceDocumentUrl(name: string, root: string | null = SERVICE_ROOT): string | null {
  return root === null ? null : `${root}/${name}`;
}

/** Opens a service document in the default browser; without a service root it does nothing. */
export async function openServiceDocument(name: string): Promise<void> {
  const url = serviceDocumentUrl(name);
  if (url !== null) await openUrl(url);
}

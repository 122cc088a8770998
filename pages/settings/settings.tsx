// The settings window's page: the navigation of six panes on the left and the selected pane on the
// right. The frame keeps the account current (on subscribing, on focus, on the account pane) and
// hands the panes what they share.

import "../shared/theme.css";
import { render } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  type APIClient,
  errorMessage,
  formatCredits,
  getVersion,
  listen,
  onWindowFocusChanged,
  requestAccountRefresh,
  type Settings,
} from "../platform";
import { SettingsStore } from "../platform/store";
import { type AccountSnapshot, createPageClient, watchAccount } from "../shared/page";
import { PersonGlyph, Spinner } from "../shared/ui";
import { AccountPane, LedgerPane, RechargesPane } from "./account-panes";
import { AboutPane, GeneralPane, HistoryPane } from "./local-panes";
import type { PaneContext } from "./context";
import { isNewerVersion, isPaneId, type PaneId, paneFromAddress } from "./panes";

/** Sent by the host when `open_settings` finds this window already open. */
const SETTINGS_PANE_EVENT = "settings-pane";

export const REFRESH_SPIN_MS = 8000;

const settingsStore = new SettingsStore();

interface NavRow {
  id: PaneId;
  title: string;
}

const NAV_ROWS: NavRow[] = [
  { id: "account", title: "账户" },
  { id: "ledger", title: "积分明细" },
  { id: "recharges", title: "充值记录" },
  { id: "history", title: "分析记录" },
  { id: "general", title: "通用" },
  { id: "about", title: "关于" },
];

function SettingsPage() {
  const [pane, setPane] = useState<PaneId>(() => paneFromAddress(window.location.search));
  const [account, setAccount] = useState<AccountSnapshot>(undefined);
  const [settings, setSettings] = useState<Settings>(() => settingsStore.loadSettings());
  const [client, setClient] = useState<APIClient | null>(null);
  const [version, setVersion] = useState("");
  const [newerVersion, setNewerVersion] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const subscribed = useRef(false);
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const askRefresh = useCallback(() => {
    if (subscribed.current) void requestAccountRefresh();
  }, []);

  const select = useCallback(
    (next: PaneId) => {
      setPane(next);
      if (next === "account") askRefresh();
    },
    [askRefresh],
  );

  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    const keep = (subscription: Promise<() => void>, what: string) =>
      subscription.then(
        (remove) => (live ? stops.push(remove) : remove()),
        (reason) => console.error(`Parsolet: cannot subscribe to ${what}:`, errorMessage(reason)),
      );

    void (async () => {
      const made = await createPageClient(true);
      if (!live) return;
      setClient(made);

      void Promise.all([
        getVersion().catch(() => ""),
        made.latestWindowsRelease().then(
          (release) => release.latestVersion,
          () => null,
        ),
      ]).then(([running, latest]) => {
        if (!live) return;
        setVersion(running);
        setNewerVersion(latest !== null && isNewerVersion(latest, running) ? latest : null);
      });

      stops.push(
        watchAccount({
          ask: "main",
          onAccount: (next) => {
            setAccount(next);
            setRefreshing(false);
            if (refreshTimer.current !== null) clearTimeout(refreshTimer.current);
            refreshTimer.current = null;
          },
          onSubscribed: () => {
            subscribed.current = true;
            askRefresh();
          },
        }),
      );
      void keep(
        onWindowFocusChanged((focused) => {
          if (focused) askRefresh();
        }),
        "window focus",
      );
      void keep(settingsStore.onSettings(setSettings), "settings");
      void keep(
        listen(SETTINGS_PANE_EVENT, (payload) => {
          if (isPaneId(payload)) select(payload);
        }),
        "settings-pane",
      );
    })().catch((reason) => console.error("Parsolet: cannot start the settings page:", errorMessage(reason)));

    return () => {
      live = false;
      for (const stop of stops) stop();
      if (refreshTimer.current !== null) clearTimeout(refreshTimer.current);
    };
  }, [askRefresh, select]);

  const refreshBalance = useCallback(() => {
    setRefreshing(true);
    askRefresh();
    if (refreshTimer.current !== null) clearTimeout(refreshTimer.current);
    refreshTimer.current = setTimeout(() => {
      refreshTimer.current = null;
      setRefreshing(false);
    }, REFRESH_SPIN_MS);
  }, [askRefresh]);

  const changeSettings = useCallback((change: Partial<Settings>) => {
    setSettings((old) => {
      const next = { ...old, ...change };
      settingsStore
        .saveSettings(next)
        .catch((reason) => console.error("Parsolet: cannot save the settings:", errorMessage(reason)));
      return next;
    });
  }, []);

  let body;
  if (client === null) {
    body = (
      <div class="flex justify-center p-6">
        <Spinner />
      </div>
    );
  } else {
    const context: PaneContext = {
      client,
      account,
      settings,
      changeSettings,
      version,
      newerVersion,
      select,
      refreshing,
      refreshBalance,
    };
    body = <PaneBody pane={pane} context={context} />;
  }

  return (
    <div class="settings">
      <nav class="settings-nav" aria-label="设置">
        <div class="flex items-center gap-3 nav-head">
          <img src="/app-icon.png" width={32} height={32} alt="" class="rounded-md" />
          <div class="col">
            <span class="text-14 font-semibold leading-tight">Parsolet</span>
            <span class="text-11 text-muted">设置</span>
          </div>
        </div>
        {NAV_ROWS.map((row) => (
          <button
            key={row.id}
            type="button"
            class="nav-row"
            aria-current={pane === row.id ? "page" : undefined}
            onClick={() => select(row.id)}
          >
            <NavIcon id={row.id} />
            <span class="col flex-1">
              <span class="text-13 font-medium">{row.title}</span>
              <NavSubtitle id={row.id} account={account} />
            </span>
            {row.id === "about" && newerVersion !== null && (
              <span class="badge-dot" role="img" aria-label="有新版本" />
            )}
          </button>
        ))}
      </nav>
      <div class="settings-main">{body}</div>
    </div>
  );
}

function PaneBody({ pane, context }: { pane: PaneId; context: PaneContext }) {
  switch (pane) {
    case "account":
      return <AccountPane context={context} />;
    case "ledger":
      return <LedgerPane key="ledger" context={context} />;
    case "recharges":
      return <RechargesPane key="recharges" context={context} />;
    case "history":
      return <HistoryPane context={context} />;
    case "general":
      return <GeneralPane context={context} />;
    case "about":
      return <AboutPane context={context} />;
  }
}

function NavSubtitle({ id, account }: { id: PaneId; account: AccountSnapshot }) {
  if (id === "account") {
    if (account === undefined) return null;
    if (account === null) return <span class="text-11 text-amber">未登录</span>;
    return <span class="text-11 text-muted truncate">{account.email || "已登录"}</span>;
  }
  if (id === "ledger" && account) {
    return <span class="text-11 text-muted tabular truncate">余额 {formatCredits(account.credits)} 积分</span>;
  }
  return null;
}

const GLYPHS: Record<Exclude<PaneId, "account">, preact.JSX.Element> = {
  ledger: (
    <>
      <path d="M8 6h12M8 12h12M8 18h12" />
      <path d="M4 6h.01M4 12h.01M4 18h.01" />
    </>
  ),
  recharges: (
    <>
      <rect x="3" y="5" width="18" height="14" rx="2" />
      <path d="M3 10h18M7 15h4" />
    </>
  ),
  history: (
    <>
      <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
      <path d="M3 3v5h5M12 7v5l3 2" />
    </>
  ),
  general: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
    </>
  ),
  about: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v6M12 7.5h.01" />
    </>
  ),
};

function NavIcon({ id }: { id: PaneId }) {
  if (id === "account") {
    return (
      <span class="nav-icon nav-icon-account" aria-hidden="true">
        <PersonGlyph />
      </span>
    );
  }
  return (
    <span class="nav-icon" aria-hidden="true">
      <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">
        {GLYPHS[id]}
      </svg>
    </span>
  );
}

render(<SettingsPage />, document.getElementById("root")!);

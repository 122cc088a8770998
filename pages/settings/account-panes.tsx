// The settings page's account panes: the account with its balance and the estimate dialog, the
// credit ledger and the recharge records, and the view they share while nobody is signed in.

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import {
  emit,
  errorMessage,
  EVENTS,
  formatAffordableSentences,
  formatCostRange,
  formatCredits,
  formatYuan,
  type LedgerEntry,
  ledgerReasonLabel,
  openLogin,
  openRecharge,
  type Order,
  orderStatusLabel,
  orderTotalCredits,
} from "../platform";
import { Card, Dialog, EmptyState, formatDateTime, MutedText, PageTitle, PersonGlyph, Spinner } from "../shared/ui";
import type { PaneContext } from "./context";
import { countingValue, DEFAULT_MAX_CHARS, ESTIMATE_PRESETS, EstimateModel, type EstimateState } from "./estimate";
import { type Page, PagedList, type PagedState } from "./paged";

function logFailure(what: string) {
  return (reason: unknown) => console.error(`Parsolet: cannot ${what}:`, errorMessage(reason));
}

export function Pane({ children, gap = 20 }: { children: ComponentChildren; gap?: number }) {
  return (
    <div class="pane" style={{ gap: `${gap}px` }}>
      {children}
    </div>
  );
}

export function SignedOutView() {
  return (
    <Pane>
      <div class="col items-center gap-3 text-center signed-out">
        <div class="avatar avatar-lg" aria-hidden="true">
          <PersonGlyph />
        </div>
        <h2 class="text-18 font-semibold">未登录</h2>
        <p class="text-13 text-muted leading-relaxed">
          登录后即可划词分析，积分和明细都保存在账户里。
          <br />
          新用户体验积分每台电脑限领一次。
        </p>
        <button type="button" class="btn btn-primary mt-2" onClick={() => openLogin().catch(logFailure("open the login window"))}>
          登录
        </button>
      </div>
    </Pane>
  );
}

function Loading() {
  return (
    <Pane>
      <div class="flex justify-center p-6">
        <Spinner />
      </div>
    </Pane>
  );
}

export function AccountPane({ context }: { context: PaneContext }) {
  const [dialog, setDialog] = useState<"signOut" | "estimate" | null>(null);
  const { account } = context;
  if (account === undefined) return <Loading />;
  if (account === null) return <SignedOutView />;

  const costLine = account.costRange
    ? `每句约 ${formatCostRange(account.costRange)} 积分 · 可分析约 ${formatAffordableSentences(account.credits, account.costRange)} 句`
    : "按实际用量扣除积分";

  return (
    <Pane gap={24}>
      <div class="flex items-center gap-4">
        <div class="avatar avatar-lg" aria-hidden="true">
          <PersonGlyph />
        </div>
        <div class="col flex-1">
          <p class="text-20 font-semibold leading-tight truncate">{account.email || "Parsolet账户"}</p>
          <p class="text-13 text-muted">邮箱登录 · Parsolet账户</p>
        </div>
        <button type="button" class="btn btn-outline btn-sm" onClick={() => setDialog("signOut")}>
          退出登录
        </button>
      </div>

      <Card title="积分">
        <div class="flex items-center gap-3">
          <div class="col flex-1 gap-1">
            <p class="flex items-baseline gap-2">
              <span class="text-34 font-semibold tabular leading-none">{formatCredits(account.credits)}</span>
              <span class="text-13 text-muted">积分</span>
            </p>
            <p class="text-13 text-muted tabular">{costLine}</p>
          </div>
          <button
            type="button"
            class="btn btn-outline btn-icon"
            aria-label="刷新余额"
            title="刷新余额"
            disabled={context.refreshing}
            onClick={context.refreshBalance}
          >
            <svg
              class={context.refreshing ? "spin" : undefined}
              width="16"
              height="16"
              viewBox="0 0 24 24"
              fill="none"
              stroke="currentColor"
              stroke-width="2"
              stroke-linecap="round"
              stroke-linejoin="round"
            >
              <path d="M21 12a9 9 0 1 1-2.6-6.4L21 8" />
              <path d="M21 3v5h-5" />
            </svg>
          </button>
          <button type="button" class="btn btn-primary" onClick={() => openRecharge().catch(logFailure("open the recharge window"))}>
            充值
          </button>
        </div>
        <p class="text-11 text-muted opacity-80">用手机支付宝扫码充值，付款后积分自动到账。</p>
      </Card>

      <Card>
        <LinkRow
          icon={<span class="fx">ƒ(x)</span>}
          title="积分消耗估算"
          subtitle="输入英文的长度，估算要扣多少积分"
          onClick={() => setDialog("estimate")}
        />
        <hr class="divider" />
        <LinkRow icon={<RowGlyph d="M8 6h12M8 12h12M8 18h12M4 6h.01M4 12h.01M4 18h.01" />} title="积分明细" subtitle="每次分析、充值和赠送的积分变动" onClick={() => context.select("ledger")} />
        <hr class="divider" />
        <LinkRow icon={<RowGlyph d="M3 7a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zM3 10h18M7 15h4" />} title="充值记录" subtitle="支付宝充值订单、金额和到账状态" onClick={() => context.select("recharges")} />
      </Card>

      {dialog === "signOut" && (
        <Dialog label="退出登录" onClose={() => setDialog(null)}>
          <div class="col gap-3">
            <h2 class="text-18 font-semibold">退出登录？</h2>
            <p class="text-13 text-muted leading-relaxed">退出后需要重新用邮箱验证码登录。积分保存在账户里，不会丢失。</p>
            <div class="flex justify-end gap-2 mt-2">
              <button type="button" class="btn btn-outline" data-autofocus onClick={() => setDialog(null)}>
                取消
              </button>
              <button
                type="button"
                class="btn btn-danger"
                onClick={() => {
                  setDialog(null);
                  emit(EVENTS.signOut, null).catch(logFailure("sign out"));
                }}
              >
                退出登录
              </button>
            </div>
          </div>
        </Dialog>
      )}
      {dialog === "estimate" && <EstimateDialog context={context} onClose={() => setDialog(null)} />}
    </Pane>
  );
}

function RowGlyph({ d }: { d: string }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">
      <path d={d} />
    </svg>
  );
}

function LinkRow(props: { icon: ComponentChildren; title: string; subtitle: string; onClick: () => void }) {
  return (
    <button type="button" class="row-button" onClick={props.onClick}>
      <span class="nav-icon" aria-hidden="true">
        {props.icon}
      </span>
      <span class="col flex-1">
        <span class="row-title text-14 font-medium">{props.title}</span>
        <span class="text-12 text-muted">{props.subtitle}</span>
      </span>
      <span class="text-muted text-18" aria-hidden="true">
        ›
      </span>
    </button>
  );
}

function EstimateDialog({ context, onClose }: { context: PaneContext; onClose: () => void }) {
  const [state, setState] = useState<EstimateState>({ field: "100", answer: null, error: null });
  const [model] = useState(() => new EstimateModel((chars) => context.client.estimate(chars), setState));
  useEffect(() => () => model.close(), [model]);

  const value = countingValue(state.field);
  const shown = state.answer !== null && value !== null && state.answer.chars === value;
  const warning = state.field !== "" && value === null ? "请输入正整数" : state.error;
  const maxChars = (state.answer?.maxChars ?? DEFAULT_MAX_CHARS).toLocaleString("en-US");

  return (
    <Dialog label="积分消耗估算" width="400px" onClose={onClose}>
      <div class="col gap-4">
        <h2 class="text-18 font-semibold">积分消耗估算</h2>
        <label class="col gap-2">
          <span class="text-13 font-medium">一句英文的字符数（含空格和标点）</span>
          <input
            class="field tabular"
            inputMode="numeric"
            data-autofocus
            value={state.field}
            onInput={(event) => {
              model.setField(event.currentTarget.value);
              event.currentTarget.value = model.state.field;
            }}
          />
        </label>
        <div class="flex gap-2 wrap">
          {ESTIMATE_PRESETS.map((preset) => (
            <button key={preset.name} type="button" class="chip" onClick={() => model.setField(String(preset.chars))}>
              {preset.name} · {preset.chars}
            </button>
          ))}
        </div>
        <div class="estimate-result">
          <p class="flex items-baseline gap-2">
            <span class="text-13 text-muted">预计约</span>
            <span class="text-28 font-semibold text-brand tabular leading-tight">
              {shown ? formatCredits(state.answer!.credits) : "—"}
            </span>
            <span class="text-13 text-muted">积分</span>
          </p>
          {warning !== null && <p class="text-12 text-amber mt-1">{warning}</p>}
        </div>
        <MutedText>
          一个普通英文句子约 60–150 个字符，单句最多 {maxChars}{" "}
          个字符。段落会拆成句子逐句分析、逐句扣积分。实际按分析用掉的 token 扣除，可能略有出入。
        </MutedText>
        <button type="button" class="btn btn-primary" onClick={onClose}>
          完成
        </button>
      </div>
    </Dialog>
  );
}

function usePagedList<T>(fetchPage: (cursor: string | null, signal: AbortSignal) => Promise<Page<T>>, signedIn: boolean) {
  const [state, setState] = useState<PagedState<T>>({ items: [], nextCursor: null, loading: false, loadedOnce: false, error: null });
  const [list] = useState(() => new PagedList<T>(fetchPage, setState));
  useEffect(() => () => list.dispose(), [list]);
  useEffect(() => {
    void list.load(true, signedIn);
  }, [list, signedIn]);
  return { state, load: (reset: boolean) => void list.load(reset, signedIn) };
}

function PagedListView<T>({
  state,
  load,
  emptyText,
  row,
}: {
  state: PagedState<T>;
  load: (reset: boolean) => void;
  emptyText: string;
  row: (item: T) => ComponentChildren;
}) {
  if (state.error !== null) {
    return (
      <div class="col items-center gap-3 p-6">
        <p class="text-14 text-destructive text-center">{state.error}</p>
        <button type="button" class="btn btn-outline btn-sm" onClick={() => load(true)}>
          重试
        </button>
      </div>
    );
  }
  if (!state.loadedOnce) {
    return (
      <div class="flex justify-center p-6">
        <Spinner />
      </div>
    );
  }
  if (state.items.length === 0) return <EmptyState text={emptyText} />;
  return (
    <div class="col gap-2">
      {state.items.map(row)}
      {state.nextCursor !== null && (
        <button type="button" class="btn btn-outline btn-sm self-center mt-2" disabled={state.loading} onClick={() => load(false)}>
          {state.loading ? "加载中…" : "加载更多"}
        </button>
      )}
    </div>
  );
}

export function LedgerPane({ context }: { context: PaneContext }) {
  const signedIn = Boolean(context.account);
  const { state, load } = usePagedList<LedgerEntry>((cursor, signal) => context.client.ledger(cursor, signal), signedIn);
  if (context.account === undefined) return <Loading />;
  if (context.account === null) return <SignedOutView />;
  return (
    <Pane>
      <PageTitle>积分明细</PageTitle>
      <PagedListView
        state={state}
        load={load}
        emptyText="还没有积分变动"
        row={(entry) => (
          <Card key={entry.id} class="list-row">
            <div class="flex items-center gap-4">
              <div class="col flex-1">
                <p class="text-14 font-medium">{ledgerReasonLabel(entry.reason)}</p>
                <p class="text-13 text-muted clamp-1">{entry.note ?? formatDateTime(entry.createdAt)}</p>
              </div>
              <div class="col items-end shrink-0">
                <p class={`font-semibold tabular ${entry.delta >= 0 ? "text-brand" : ""}`}>
                  {entry.delta >= 0 ? "+" : "−"}
                  {formatCredits(Math.abs(entry.delta))}
                </p>
                <p class="text-12 text-muted tabular">余额 {formatCredits(entry.balanceAfter)}</p>
              </div>
            </div>
          </Card>
        )}
      />
    </Pane>
  );
}

export function RechargesPane({ context }: { context: PaneContext }) {
  const signedIn = Boolean(context.account);
  const { state, load } = usePagedList<Order>((cursor, signal) => context.client.rechargeOrders(cursor, signal), signedIn);
  if (context.account === undefined) return <Loading />;
  if (context.account === null) return <SignedOutView />;
  return (
    <Pane>
      <PageTitle>充值记录</PageTitle>
      <PagedListView
        state={state}
        load={load}
        emptyText="还没有充值记录"
        row={(order) => (
          <Card key={order.id} class="list-row">
            <div class="flex items-center gap-4">
              <div class="col flex-1">
                <p class="text-14 font-medium">{order.packageName ?? "充值"}</p>
                <p class="text-13 text-muted clamp-1 tabular">
                  {formatDateTime(order.paidAt ?? order.createdAt)} · {order.id}
                </p>
              </div>
              <div class="col items-end shrink-0">
                <p class="font-semibold tabular">{formatYuan(order.amountCents)}</p>
                <p class="text-12 text-muted tabular">
                  {orderStatusLabel(order.status)} · {formatCredits(orderTotalCredits(order))} 积分
                </p>
              </div>
            </div>
          </Card>
        )}
      />
    </Pane>
  );
}

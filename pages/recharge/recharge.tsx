// The recharge window's page: the service's credit packages, an order placed for one of them, its
// payment code, and the order watched until it is paid (the window then closes) or closed.

import "../shared/theme.css";
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  type APIClient,
  closeWindow,
  type CreditPackage,
  errorMessage,
  formatCredits,
  formatYuan,
  type OrderStatusName,
  orderTotalCredits,
  type PlacedOrder,
  type RechargeCatalog,
  requestAccountRefresh,
} from "../platform";
import { createPageClient, watchAccount } from "../shared/page";
import { BackButton, Card, MutedText, PageTitle, Spinner } from "../shared/ui";
import { frameableUrl, OrderWatch } from "./watch";

function RechargePage() {
  const [client, setClient] = useState<APIClient | null>(null);
  const [catalog, setCatalog] = useState<RechargeCatalog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [placing, setPlacing] = useState(false);
  const [placed, setPlaced] = useState<PlacedOrder | null>(null);
  const placingNow = useRef(false);

  useEffect(() => {
    let live = true;
    let stopWatch: (() => void) | null = null;
    void (async () => {
      const made = await createPageClient(true);
      if (!live) return;
      setClient(made);
      stopWatch = watchAccount({
        ask: "main",
        onAccount: (account) => {
          if (account === null) return;
          setCatalog((old) => (old === null ? old : { ...old, balance: account.credits, costRange: account.costRange }));
        },
      });
      try {
        const loaded = await made.rechargeCatalog();
        if (!live) return;
        setCatalog(loaded);
        void requestAccountRefresh();
      } catch (reason) {
        if (live) setError(errorMessage(reason));
      }
    })().catch((reason) => console.error("Parsolet: cannot start the recharge page:", errorMessage(reason)));
    return () => {
      live = false;
      stopWatch?.();
    };
  }, []);

  async function place(pack: CreditPackage) {
    if (client === null || placingNow.current) return;
    placingNow.current = true;
    setPlacing(true);
    setError(null);
    try {
      setPlaced(await client.createOrder(pack.id));
    } catch (reason) {
      setError(errorMessage(reason));
    }
    placingNow.current = false;
    setPlacing(false);
  }

  if (client === null) {
    return (
      <main class="h-full flex items-center justify-center">
        <Spinner />
      </main>
    );
  }
  if (placed !== null) {
    return <OrderView client={client} placed={placed} onBack={() => setPlaced(null)} />;
  }
  return (
    <main class="recharge col gap-5">
      <PageTitle>充值积分</PageTitle>
      {error !== null && <p class="text-14 text-destructive">{error}</p>}
      {catalog === null ? (
        error === null && (
          <div class="flex justify-center p-6">
            <Spinner />
          </div>
        )
      ) : !catalog.paymentEnabled ? (
        <Card>
          <MutedText>服务端还没有配置支付宝，暂时无法充值。</MutedText>
        </Card>
      ) : (
        <>
          <Card title="当前余额">
            <div class="col gap-1">
              <p class="flex items-baseline gap-2">
                <span class="text-34 font-semibold tabular leading-none">{formatCredits(catalog.balance)}</span>
                <span class="text-13 text-muted">积分</span>
              </p>
              {catalog.costRange !== null && (
                <MutedText>
                  每句约 {formatCredits(catalog.costRange.min)} – {formatCredits(catalog.costRange.max)} 积分
                </MutedText>
              )}
            </div>
          </Card>
          <div class="grid grid-2 gap-3">
            {catalog.packages.map((pack) => (
              <PackageButton key={pack.id} pack={pack} disabled={placing} onClick={() => void place(pack)} />
            ))}
          </div>
          <MutedText class="text-center">用手机支付宝扫码充值，付款后积分自动到账。</MutedText>
        </>
      )}
    </main>
  );
}

function PackageButton({ pack, disabled, onClick }: { pack: CreditPackage; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" class="package" disabled={disabled} onClick={onClick}>
      {pack.badge !== null && <span class="package-badge">{pack.badge}</span>}
      <span class="text-14 font-medium">{pack.name}</span>
      <span class="text-24 font-semibold tabular leading-tight">{formatYuan(pack.priceCents)}</span>
      <span class="text-12 text-muted tabular">
        {formatCredits(pack.credits)} 积分
        {pack.bonusCredits > 0 && <span class="text-brand"> + 赠 {formatCredits(pack.bonusCredits)}</span>}
      </span>
    </button>
  );
}

function OrderView({ client, placed, onBack }: { client: APIClient; placed: PlacedOrder; onBack: () => void }) {
  const order = placed.order.order;
  const [status, setStatus] = useState<OrderStatusName>(order.status);
  const [pollError, setPollError] = useState<string | null>(null);
  const [frameLoaded, setFrameLoaded] = useState(false);
  const qrUrl = frameableUrl(placed.qrUrl);

  useEffect(() => {
    const watch = new OrderWatch((id) => client.order(id), order.id, {
      status: setStatus,
      error: setPollError,
      paid: () => void requestAccountRefresh(),
      close: () => {
        closeWindow().catch((reason) => console.error("Parsolet: cannot close the window:", errorMessage(reason)));
      },
    });
    watch.start();
    return () => watch.stop();
  }, [client, order.id]);

  let state;
  if (status === "paid") {
    state = (
      <div class="col items-center gap-2">
        <div class="tick" aria-hidden="true">
          ✓
        </div>
        <p class="font-semibold text-brand">已到账</p>
        <MutedText>积分已经加到账户里了。</MutedText>
      </div>
    );
  } else if (status === "closed") {
    state = (
      <div class="col items-center gap-2">
        <p class="font-semibold">订单已关闭</p>
        <MutedText>这笔订单超时未支付。</MutedText>
        <button type="button" class="btn btn-primary mt-2" onClick={onBack}>
          重新下单
        </button>
      </div>
    );
  } else {
    state = (
      <div class="col items-center gap-3">
        <div class="qr-box">
          {qrUrl !== null && (
            <iframe
              title="支付宝收款码"
              src={qrUrl}
              width={200}
              height={200}
              scrolling="no"
              onLoad={() => setFrameLoaded(true)}
            />
          )}
          {!frameLoaded && (
            <div class="qr-wait">
              <Spinner />
            </div>
          )}
        </div>
        <p class="flex items-center gap-2 text-13">
          <Spinner />
          等待付款，到账后自动继续
        </p>
        <MutedText>用手机支付宝扫码付款，不用手动刷新。</MutedText>
      </div>
    );
  }

  return (
    <main class="recharge col gap-4">
      <BackButton onClick={onBack} text="换一个套餐" />
      <div class="order-card">
        <p class="text-13 text-muted">{order.packageName ?? "充值"}</p>
        <p class="text-34 font-semibold tabular leading-tight">{formatYuan(order.amountCents)}</p>
        <p class="text-13">
          到账 <span class="tabular font-medium">{formatCredits(orderTotalCredits(order))}</span> 积分
        </p>
        <div class="mt-2">{state}</div>
      </div>
      {pollError !== null && <p class="text-13 text-destructive text-center">{pollError}</p>}
      <p class="text-12 text-muted text-center">订单号 {order.id}</p>
    </main>
  );
}

render(<RechargePage />, document.getElementById("root")!);

// The recharge window's page.

import "../shared/theme.css";
import { render } from "preact";
import { Card, MutedText, PageTitle } from "../shared/ui";

function RechargePage() {
  return (
    <main class="page">
      <PageTitle>充值积分</PageTitle>
      <Card title="积分套餐">
        <MutedText>选择套餐后扫码支付</MutedText>
      </Card>
    </main>
  );
}

render(<RechargePage />, document.getElementById("root")!);

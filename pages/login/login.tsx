// The login window's page.

import "../shared/theme.css";
import { render } from "preact";
import { Card, MutedText, PageTitle } from "../shared/ui";

function LoginPage() {
  return (
    <main class="page">
      <PageTitle>登录Parsolet</PageTitle>
      <Card>
        <MutedText>用邮箱验证码登录，无需密码</MutedText>
      </Card>
    </main>
  );
}

render(<LoginPage />, document.getElementById("root")!);

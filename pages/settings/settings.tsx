// The settings window's page.

import "../shared/theme.css";
import { render } from "preact";
import { PageTitle } from "../shared/ui";

function SettingsPage() {
  return (
    <main class="page">
      <PageTitle>设置</PageTitle>
    </main>
  );
}

render(<SettingsPage />, document.getElementById("root")!);

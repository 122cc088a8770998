// The login window's page: an e-mail address, a one-time code, and the session handed to the main
// page. While someone is signed in it shows the account with a sign-out button instead.

import "../shared/theme.css";
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  type APIClient,
  type AuthResult,
  closeWindow,
  emit,
  emitTo,
  errorMessage,
  EVENTS,
  formatCredits,
  listen,
  setWindowTitle,
  type TokenNotSavedReason,
} from "../platform";
import { type AccountSnapshot, createPageClient, openServiceDocument, watchAccount } from "../shared/page";
import { Card, PersonGlyph } from "../shared/ui";
import {
  CODE_LENGTH,
  codeDigits,
  COUNTDOWN_TICK_MS,
  isEmailAddress,
  RESEND_SECONDS,
  SKIPPED_BONUS_MESSAGES,
  TOKEN_NOT_SAVED_MESSAGES,
  tokenNotSavedFrom,
} from "./form";

type Step = { name: "email" } | { name: "code"; address: string } | { name: "done"; result: AuthResult };

function reportClose(): void {
  closeWindow().catch((reason) => console.error("Parsolet: cannot close the window:", errorMessage(reason)));
}

function LoginPage() {
  const [client, setClient] = useState<APIClient | null>(null);
  const [account, setAccount] = useState<AccountSnapshot>(undefined);
  const [step, setStep] = useState<Step>({ name: "email" });
  const [address, setAddress] = useState("");
  const [code, setCode] = useState("");
  const [consent, setConsent] = useState(false);
  const [consentWarning, setConsentWarning] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const [notSaved, setNotSaved] = useState<TokenNotSavedReason | null>(null);
  const busyNow = useRef(false);

  useEffect(() => {
    let live = true;
    createPageClient(false).then(
      (made) => live && setClient(made),
      (reason) => console.error("Parsolet: cannot create the service client:", errorMessage(reason)),
    );
    const stop = watchAccount({ ask: "broadcast", onAccount: setAccount });
    // The main page says so when the session handed to it could not be kept on this computer.
    const notSavedListener = listen(EVENTS.tokenNotSaved, (payload) => {
      const reason = tokenNotSavedFrom(payload);
      if (live && reason !== null) setNotSaved(reason);
    });
    notSavedListener.catch((reason) =>
      console.error("Parsolet: cannot subscribe to token-not-saved:", errorMessage(reason)),
    );
    return () => {
      live = false;
      stop();
      notSavedListener.then((remove) => remove()).catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((left) => Math.max(0, left - 1)), COUNTDOWN_TICK_MS);
    return () => clearTimeout(timer);
  }, [countdown]);

  const signedInView = account != null && step.name === "email";
  const title = signedInView ? "Parsolet账户" : "登录Parsolet";
  useEffect(() => {
    document.title = title;
    setWindowTitle(title).catch((reason) =>
      console.error("Parsolet: cannot set the window title:", errorMessage(reason)),
    );
  }, [title]);

  async function sendCode(to: string) {
    if (!consent) {
      setConsentWarning(true);
      return;
    }
    if (client === null || busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    try {
      await client.sendCode(to);
      setStep({ name: "code", address: to });
      setCode("");
      setCountdown(RESEND_SECONDS);
    } catch (reason) {
      setError(errorMessage(reason));
    }
    busyNow.current = false;
    setBusy(false);
  }

  async function verify() {
    if (client === null || busyNow.current || step.name !== "code" || code.length !== CODE_LENGTH) return;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    try {
      const result = await client.verify(step.address, code);
      await emitTo("main", EVENTS.signedIn, result);
      setStep({ name: "done", result });
    } catch (reason) {
      setError(errorMessage(reason));
    }
    busyNow.current = false;
    setBusy(false);
  }

  function openDocument(name: string) {
    openServiceDocument(name).catch((reason) => setError(errorMessage(reason)));
  }

  function signOut() {
    emit(EVENTS.signOut, null).catch((reason) => console.error("Parsolet: cannot sign out:", errorMessage(reason)));
  }

  let view = null;
  if (step.name === "done") view = <DoneView result={step.result} />;
  else if (step.name === "code") {
    view = (
      <CodeView
        address={step.address}
        code={code}
        busy={busy}
        countdown={countdown}
        onCode={(text) => setCode(codeDigits(text))}
        onVerify={verify}
        onResend={() => void sendCode(step.address)}
        onChangeAddress={() => {
          setStep({ name: "email" });
          setError(null);
        }}
      />
    );
  } else if (account) view = <SignedInView email={account.email} credits={account.credits} onSignOut={signOut} />;
  else if (account === null) {
    view = (
      <AddressView address={address} busy={busy} onAddress={setAddress} onSend={() => void sendCode(address.trim())} />
    );
  }

  const showConsent = account === null && step.name !== "done";
  const warn = consentWarning && !consent;

  return (
    <main class="login">
      <header class="login-header">
        <img src="/app-icon.png" width={56} height={56} alt="" class="login-icon" />
        <h1 class="text-20 font-bold tracking-tight">{title}</h1>
        {!signedInView && <p class="text-13 text-muted">用邮箱验证码登录，无需密码</p>}
      </header>
      <div class="login-body">
        {view}
        {error !== null && (
          <p role="alert" class="text-13 text-destructive text-center">
            {error}
          </p>
        )}
        {notSaved !== null && (
          <p role="alert" class="text-13 text-destructive text-center leading-relaxed">
            {TOKEN_NOT_SAVED_MESSAGES[notSaved]}
          </p>
        )}
      </div>
      {showConsent && (
        <div class={warn ? "consent text-destructive" : "consent text-muted"}>
          <label class="flex items-center justify-center gap-2">
            <input
              type="checkbox"
              class="checkbox"
              checked={consent}
              onChange={(event) => {
                setConsent(event.currentTarget.checked);
                setConsentWarning(false);
              }}
            />
            <span>
              我已阅读并同意{" "}
              <button type="button" class="link" onClick={() => openDocument("terms")}>
                《用户协议》
              </button>
              和
              <button type="button" class="link" onClick={() => openDocument("privacy")}>
                《隐私政策》
              </button>
            </span>
          </label>
          {warn && <p class="text-center">请先阅读并勾选同意</p>}
        </div>
      )}
    </main>
  );
}

function SignedInView({ email, credits, onSignOut }: { email: string; credits: number; onSignOut: () => void }) {
  return (
    <>
      <Card>
        <div class="flex items-center gap-3">
          <div class="avatar" aria-hidden="true">
            <PersonGlyph />
          </div>
          <div class="flex-1">
            <p class="font-medium truncate">{email || "Parsolet账户"}</p>
            <p class="text-12 text-muted">邮箱登录 · Parsolet账户</p>
          </div>
        </div>
      </Card>
      <Card title="积分余额">
        <div class="flex items-baseline gap-2">
          <span class="text-34 font-semibold tabular leading-none">{formatCredits(credits)}</span>
          <span class="text-13 text-muted">积分</span>
        </div>
        <p class="text-13 text-muted">按实际用量扣除积分</p>
      </Card>
      <div class="col gap-2 mt-auto">
        <button type="button" class="btn btn-primary btn-lg" onClick={reportClose}>
          关闭
        </button>
        <button type="button" class="btn btn-outline btn-lg text-destructive" onClick={onSignOut}>
          退出登录
        </button>
        <p class="text-12 text-muted text-center">退出后需要重新用邮箱验证码登录。积分保存在账户里，不会丢失。</p>
      </div>
    </>
  );
}

function AddressView({
  address,
  busy,
  onAddress,
  onSend,
}: {
  address: string;
  busy: boolean;
  onAddress: (text: string) => void;
  onSend: () => void;
}) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const enabled = !busy && isEmailAddress(address);
  return (
    <>
      <form
        class="col gap-3"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          if (enabled) onSend();
        }}
      >
        <label class="col gap-2">
          <span class="text-13 font-medium">邮箱</span>
          <input
            ref={field}
            class="field"
            type="email"
            name="email"
            autocomplete="email"
            placeholder="you@example.com"
            value={address}
            onInput={(event) => onAddress(event.currentTarget.value)}
          />
        </label>
        <button type="submit" class="btn btn-primary btn-lg" disabled={!enabled}>
          {busy ? "正在发送…" : "发送验证码"}
        </button>
      </form>
      <div class="info-box col gap-1">
        <p class="font-medium">新邮箱首次登录即自动注册</p>
        <p class="text-muted">新用户体验积分每台电脑限领一次</p>
      </div>
    </>
  );
}

function CodeView(props: {
  address: string;
  code: string;
  busy: boolean;
  countdown: number;
  onCode: (text: string) => void;
  onVerify: () => void;
  onResend: () => void;
  onChangeAddress: () => void;
}) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const enabled = !props.busy && props.code.length === CODE_LENGTH;
  return (
    <form
      class="col gap-3"
      onSubmit={(event) => {
        event.preventDefault();
        props.onVerify();
      }}
    >
      <p class="text-13 text-muted text-center leading-relaxed">
        验证码已发送至 <span class="font-medium text-foreground">{props.address}</span>
        <br />
        10 分钟内有效
      </p>
      <input
        ref={field}
        class="field code-field tabular"
        inputMode="numeric"
        autocomplete="one-time-code"
        name="code"
        placeholder="输入验证码"
        value={props.code}
        onInput={(event) => {
          const kept = codeDigits(event.currentTarget.value);
          // Write back at once, so dropped characters never stay visible.
          event.currentTarget.value = kept;
          props.onCode(kept);
        }}
      />
      <button type="submit" class="btn btn-primary btn-lg" disabled={!enabled}>
        {props.busy ? "正在登录…" : "登录"}
      </button>
      <div class="flex justify-between text-13">
        <button type="button" class="link" onClick={props.onChangeAddress}>
          更换邮箱
        </button>
        {props.countdown > 0 ? (
          <span class="text-muted tabular">{props.countdown} 秒后可重新发送</span>
        ) : (
          <button type="button" class="link" onClick={props.onResend}>
            重新发送验证码
          </button>
        )}
      </div>
      <p class="text-12 text-muted text-center">没收到？请检查垃圾邮件，或稍后重新发送</p>
    </form>
  );
}

function DoneView({ result }: { result: AuthResult }) {
  const skipped = result.signupBonusSkipped === null ? null : SKIPPED_BONUS_MESSAGES[result.signupBonusSkipped];
  return (
    <>
      <div class="col items-center gap-3 text-center">
        <div class="tick" aria-hidden="true">
          ✓
        </div>
        <p class="text-18 font-semibold">登录成功</p>
        {result.signupBonus > 0 ? (
          <>
            <p class="text-14 font-medium text-brand">
              已赠送 <span class="tabular">{formatCredits(result.signupBonus)}</span> 积分
            </p>
            <p class="text-13 text-muted">欢迎加入Parsolet，现在就可以开始划词分析</p>
          </>
        ) : (
          <>
            {skipped === null && <p class="text-14 font-medium">欢迎回来</p>}
            <p class="text-13">
              当前余额 <span class="tabular font-semibold">{formatCredits(result.account.credits)}</span> 积分
            </p>
            {skipped !== null && <p class="text-13 text-muted">{skipped}</p>}
          </>
        )}
      </div>
      <p class="text-13 text-muted text-center leading-relaxed">在任意应用里选中英文，点击旁边出现的绿色图标即可分析。</p>
      <button type="button" class="btn btn-primary btn-lg w-full mt-auto" onClick={reportClose}>
        开始使用
      </button>
    </>
  );
}

render(<LoginPage />, document.getElementById("root")!);

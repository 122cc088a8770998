// The settings page's panes about this computer: the history of analysed selections with a view of
// any past result, the general settings with the cache's size, and the about pane.

import { useEffect, useRef, useState } from "preact/hooks";
import type { CacheStats, PanelState } from "../platform";
import { type HistoryEntry, isMultiSentence, ResultCache, SettingsStore } from "../platform/store";
import { openServiceDocument } from "../shared/page";
import { BackButton, Card, Dialog, EmptyState, formatDateTime, MutedText, PageTitle, Spinner } from "../shared/ui";
import { Pane } from "./account-panes";
import type { PaneContext } from "./context";
import { formatSize } from "./panes";

export const HISTORY_PAGE_SIZE = 50;
/** Keeps an empty line at its height while its text is unknown. */
const ZERO_WIDTH_SPACE = "\u200b";

const resultCache = new ResultCache();
const settingsStore = new SettingsStore();

function entryMeta(entry: HistoryEntry): string {
  const when = formatDateTime(entry.savedAt);
  return isMultiSentence(entry) ? `${when} · ${entry.sentences.length} 句` : when;
}

export function HistoryPane(_: { context: PaneContext }) {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [shown, setShown] = useState(HISTORY_PAGE_SIZE);
  const [open, setOpen] = useState<HistoryEntry | null>(null);

  useEffect(() => {
    let live = true;
    resultCache.history().then(
      (read) => live && setEntries(read),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, []);

  if (open !== null) return <HistoryEntryView entry={open} onBack={() => setOpen(null)} />;
  if (entries === null) {
    return (
      <Pane>
        <div class="flex justify-center p-6">
          <Spinner />
        </div>
      </Pane>
    );
  }

  function remove(entry: HistoryEntry) {
    setEntries((old) => (old ?? []).filter((other) => other.id !== entry.id));
    resultCache.deleteSelection(entry.id).catch(() => {
      // The entry is gone from the list either way; its sentences stay cached.
    });
  }

  return (
    <Pane>
      <div class="col gap-2">
        <PageTitle>分析记录</PageTitle>
        <MutedText>这台电脑上分析过的句子和段落，永久保存在本机。再次选中时直接显示，不联网、不扣积分。</MutedText>
      </div>
      {entries.length === 0 ? (
        <EmptyState text="还没有分析记录" />
      ) : (
        <div class="col gap-2">
          {entries.slice(0, shown).map((entry) => (
            <Card key={entry.id} class="list-row history-row">
              <div class="flex items-center gap-4">
                <button type="button" class="history-open flex-1" onClick={() => setOpen(entry)}>
                  <span class="text-14 clamp-2">{entry.text}</span>
                  <span class="text-13 text-muted tabular">{entryMeta(entry)}</span>
                </button>
                <button type="button" class="btn btn-outline btn-sm text-destructive shrink-0" onClick={() => remove(entry)}>
                  删除
                </button>
              </div>
            </Card>
          ))}
          {entries.length > shown && (
            <button type="button" class="btn btn-outline btn-sm self-center mt-2" onClick={() => setShown((count) => count + HISTORY_PAGE_SIZE)}>
              加载更多
            </button>
          )}
        </div>
      )}
    </Pane>
  );
}

interface PanelFrameWindow extends Window {
  LE?: { setState(state: PanelState): void };
}

function HistoryEntryView({ entry, onBack }: { entry: HistoryEntry; onBack: () => void }) {
  const [state, setState] = useState<PanelState | null>(null);
  const [loaded, setLoaded] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    let live = true;
    resultCache.historyState(entry, settingsStore.loadSettings().labelLanguage).then(
      (built) => live && setState(built),
      () => live && setState(null),
    );
    return () => {
      live = false;
    };
  }, [entry]);

  useEffect(() => {
    if (!loaded || state === null) return;
    const panel = frame.current?.contentWindow as PanelFrameWindow | null | undefined;
    try {
      panel?.LE?.setState(state);
    } catch (reason) {
      console.error("Parsolet: cannot show the history entry:", reason);
    }
  }, [loaded, state]);

  const gone = state !== null && state.items.length === 0;
  return (
    <div class="pane pane-wide">
      <BackButton onClick={onBack} text="分析记录" />
      <Card>
        <p class="text-14 leading-relaxed whitespace-pre-wrap">{entry.text}</p>
        <MutedText class="tabular">{entryMeta(entry)}</MutedText>
      </Card>
      <div class="history-frame">
        {gone ? (
          <EmptyState text="这条记录的句子结果已经不在本机了" />
        ) : (
          <iframe ref={frame} title="分析结果" src="/render/index.html" onLoad={() => setLoaded(true)} />
        )}
      </div>
    </div>
  );
}

export function GeneralPane({ context }: { context: PaneContext }) {
  const [stats, setStats] = useState<CacheStats | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  const live = useRef(true);

  function readStats() {
    resultCache.stats().then(
      (read) => live.current && setStats(read),
      () => live.current && setStats(null),
    );
  }

  useEffect(() => {
    live.current = true;
    readStats();
    return () => {
      live.current = false;
    };
  }, []);

  async function clear() {
    setConfirming(false);
    setClearing(true);
    try {
      await resultCache.clear();
    } catch {
      // The statistics read below shows what is left.
    }
    if (!live.current) return;
    setClearing(false);
    readStats();
  }

  const empty = stats === null || stats.bytes === 0;
  const { settings } = context;
  return (
    <Pane>
      <PageTitle>通用</PageTitle>
      <Card title="划词">
        <label class="flex items-center gap-4 setting-row">
          <span class="col flex-1">
            <span class="text-14 font-medium">选中英文后显示分析图标</span>
            <span class="text-13 text-muted">在其他应用里选中英文，鼠标旁会出现图标，点击才开始分析</span>
          </span>
          <input
            type="checkbox"
            class="checkbox checkbox-lg"
            checked={settings.selectionEnabled}
            onChange={(event) => context.changeSettings({ selectionEnabled: event.currentTarget.checked })}
          />
        </label>
        <hr class="divider" />
        <div class="flex items-center gap-4">
          <span class="col flex-1">
            <span class="text-14 font-medium">成分标签</span>
            <span class="text-13 text-muted">标注句子成分时使用的标签</span>
          </span>
          <div class="segmented" role="group" aria-label="成分标签">
            <button type="button" aria-pressed={settings.labelLanguage === "en"} onClick={() => context.changeSettings({ labelLanguage: "en" })}>
              S · V · O
            </button>
            <button type="button" aria-pressed={settings.labelLanguage === "zh"} onClick={() => context.changeSettings({ labelLanguage: "zh" })}>
              主 · 谓 · 宾
            </button>
          </div>
        </div>
      </Card>
      <Card title="本地缓存">
        <div class="flex items-center gap-4">
          <div class="col flex-1 gap-1">
            <p class="text-14 font-medium tabular">{empty ? "暂无缓存" : `已缓存 ${stats.sentences} 句 · ${formatSize(stats.bytes)}`}</p>
            <p class="text-13 text-muted">分析过的句子和段落永久保存在本机。再次选中时直接显示，不联网、不扣积分。</p>
          </div>
          <button type="button" class="btn btn-outline btn-sm shrink-0" disabled={empty || clearing} onClick={() => setConfirming(true)}>
            清除缓存
          </button>
        </div>
        {confirming && (
          <div class="confirm-box col gap-3" role="alertdialog" aria-label="清除本地缓存？">
            <p class="text-14 font-medium">清除本地缓存？</p>
            <MutedText>本机保存的分析结果会被删除。以后再分析这些句子时会重新请求，并按正常规则扣积分。</MutedText>
            <div class="flex gap-2">
              <button type="button" class="btn btn-danger btn-sm" onClick={() => void clear()}>
                清除缓存
              </button>
              <button type="button" class="btn btn-outline btn-sm" onClick={() => setConfirming(false)}>
                取消
              </button>
            </div>
          </div>
        )}
      </Card>
      <Card title="权限">
        <MutedText>Windows 上划词不需要额外授权。但低级钩子收不到以管理员身份运行的程序的事件， 在那些窗口里选中文字不会出现图标。</MutedText>
      </Card>
      <Card title="隐私">
        <MutedText>只有你点击分析图标时，选中的英文才会发送到Parsolet服务器进行分析；不点击不会上传任何内容。</MutedText>
      </Card>
    </Pane>
  );
}

function openDocument(name: string) {
  openServiceDocument(name).catch(() => {
    // A link that cannot open does nothing.
  });
}

export function AboutPane({ context }: { context: PaneContext }) {
  const [contact, setContact] = useState(false);
  const { version, newerVersion } = context;
  let status = ZERO_WIDTH_SPACE;
  if (newerVersion !== null) status = "发现新版本，到官网下载安装包覆盖安装即可，设置和本地缓存都会保留。";
  else if (version !== "") status = "已是最新版本。";

  return (
    <Pane>
      <PageTitle>关于</PageTitle>
      <Card>
        <div class="flex items-center gap-4">
          <img src="/app-icon.png" width={56} height={56} alt="" class="about-icon" />
          <div class="col">
            <p class="text-18 font-semibold">Parsolet</p>
            <MutedText class="tabular">{version !== "" ? `版本 ${version}` : ZERO_WIDTH_SPACE}</MutedText>
          </div>
        </div>
        <MutedText>{status}</MutedText>
        {newerVersion !== null && (
          <div class="self-start relative">
            <button type="button" class="btn btn-primary" onClick={() => openDocument("")}>
              有新版本 {newerVersion}
            </button>
            <span class="update-dot" aria-hidden="true" />
          </div>
        )}
      </Card>
      <Card>
        <AboutRow title="联系作者" detail="微信" mark="›" onClick={() => setContact(true)} />
        <hr class="divider" />
        <AboutRow title="用户协议" mark="↗" onClick={() => openDocument("terms")} />
        <hr class="divider" />
        <AboutRow title="隐私政策" mark="↗" onClick={() => openDocument("privacy")} />
      </Card>
      {contact && (
        <Dialog label="联系作者" onClose={() => setContact(false)}>
          <div class="col items-center gap-3 text-center">
            <h2 class="text-18 font-semibold">联系作者</h2>
            <p class="text-13 text-muted">微信扫一扫，反馈问题或提建议</p>
            <div class="qr-frame">
              <img src="/wechat-qr.png" width={200} height={200} alt="作者的微信二维码" />
            </div>
            <button type="button" class="btn btn-primary w-full" data-autofocus onClick={() => setContact(false)}>
              完成
            </button>
          </div>
        </Dialog>
      )}
    </Pane>
  );
}

function AboutRow({ title, detail, mark, onClick }: { title: string; detail?: string; mark: string; onClick: () => void }) {
  return (
    <button type="button" class="row-button" onClick={onClick}>
      <span class="row-title flex-1 text-14 font-medium">{title}</span>
      {detail !== undefined && <span class="text-13 text-muted">{detail}</span>}
      <span class="text-muted" aria-hidden="true">
        {mark}
      </span>
    </button>
  );
}

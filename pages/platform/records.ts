// Records the pages share: what the service's answers decode into, the panel records by which the
// main page and the settings window drive the panel page, and the user's settings.
//
// Credits and costs are integers in hundredths of a credit; money is in fen.

/** A per-sentence cost range in hundredths of a credit; only ever `0 < min <= max`. */
export interface CostRange {
  min: number;
  max: number;
}

/** The signed-in account: what the service's `me` answers. */
export interface Account {
  email: string;
  /** Hundredths of a credit. */
  credits: number;
  costRange: CostRange | null;
}

export type SignupBonusSkipped = "device" | "ip" | "no_device";

/** The answer of a successful sign-in. */
export interface AuthResult {
  token: string;
  account: Account;
  signupBonus: number;
  signupBonusSkipped: SignupBonusSkipped | null;
}

/** A selection split into sentences by the service. */
export interface PreparedText {
  sentences: string[];
  truncated: boolean;
  total: number;
}

/** The answer for one sentence; `result` is passed on to the panel unchanged. */
export interface AnalysisResponse {
  result: unknown;
  aligned: boolean;
  problems: string[];
  charged: number;
  balance: number | null;
  cached: boolean;
  /** True only for answers served from the local cache. */
  local: boolean;
}

export interface Estimate {
  chars: number;
  credits: number;
  maxChars: number;
}

/** The `error` member of a failed answer. */
export interface ErrorBody {
  code: string | null;
  message: string | null;
  balance: number | null;
  estimatedCost: number | null;
  retryAfter: number | null;
}

export interface LedgerEntry {
  id: string;
  delta: number;
  balanceAfter: number;
  reason: string;
  note: string | null;
  createdAt: string | null;
}

export interface LedgerPage {
  items: LedgerEntry[];
  nextCursor: string | null;
}

export type OrderStatusName = "pending" | "paid" | "closed" | "refunding" | "refunded" | "other";

export interface Order {
  id: string;
  packageName: string | null;
  amountCents: number;
  credits: number;
  bonusCredits: number;
  status: OrderStatusName;
  createdAt: string | null;
  paidAt: string | null;
  expiresAt: string | null;
}

export interface OrderPage {
  items: Order[];
  nextCursor: string | null;
}

export interface CreditPackage {
  id: number;
  name: string;
  priceCents: number;
  credits: number;
  bonusCredits: number;
  badge: string | null;
}

export interface RechargeCatalog {
  balance: number;
  costRange: CostRange | null;
  paymentEnabled: boolean;
  packages: CreditPackage[];
}

export interface OrderStatus {
  order: Order;
  balance: number;
}

export interface PlacedOrder {
  order: OrderStatus;
  qrUrl: string;
}

export interface ReleaseInfo {
  latestVersion: string | null;
}

/** What the host's `device_info` answers. */
export interface DeviceInfo {
  os: string;
  arch: string;
  version: string;
  deviceId: string | null;
}

// --- The panel records. They keep snake_case members: the panel page reads them as they are. ---

export type LabelLanguage = "en" | "zh";
export type SentenceStatus = "idle" | "queued" | "loading" | "done" | "error";
export type ErrorKind = "credits" | "auth" | "network" | "other";
export type GateKind = "login" | "credits" | "network" | "auth" | "other";

export interface PanelItem {
  text: string;
  status: SentenceStatus;
  result: unknown;
  aligned: boolean;
  problems: string[];
  error: string | null;
  error_kind: ErrorKind | null;
  balance: number | null;
  estimated_cost: number | null;
  retry: boolean;
}

export interface PanelBilling {
  charged: number | null;
  balance: number | null;
  cached: boolean;
  local: boolean;
}

/** A whole-panel problem state; absent members take the panel's defaults. */
export interface PanelGate {
  kind: GateKind;
  message?: string;
  balance?: number | null;
  estimated_cost?: number | null;
  text?: string;
  retry?: boolean;
}

export interface PanelState {
  mode: "single" | "paragraph" | "gate";
  items: PanelItem[];
  label_lang: LabelLanguage;
  notice?: string | null;
  billing?: PanelBilling | null;
  gate?: PanelGate | null;
  pinned?: boolean;
}

/** The user's two settings, kept in local storage and broadcast with the `settings` event. */
export interface Settings {
  labelLanguage: LabelLanguage;
  selectionEnabled: boolean;
}

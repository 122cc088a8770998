// The login form's rules: which addresses are accepted, what the code field keeps, the countdown
// before a new code may be asked for, the message for a bonus that was not given, and what the user
// is told when the sign-in cannot be kept on this computer.

import type { SignupBonusSkipped, TokenNotSavedReason } from "../platform";

export const CODE_LENGTH = 6;
export const RESEND_SECONDS = 60;
export const COUNTDOWN_TICK_MS = 1000;

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Whether an address, trimmed, is accepted. */
export function isEmailAddress(text: string): boolean {
  return EMAIL_PATTERN.test(text.trim());
}

/** What the code field keeps of a typed or pasted text: its digits, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, CODE_LENGTH);
}

export const SKIPPED_BONUS_MESSAGES: Record<SignupBonusSkipped, string> = {
  device: "这台电脑已领取过新用户赠送积分，可以在「充值」里购买积分",
  ip: "今天这个网络的赠送名额已用完，可以在「充值」里购买积分",
  no_device: "未能识别这台电脑，本次没有赠送积分",
};

/**
 * When the host could not keep the token, the main page still holds the session in memory: analyses
 * work until the program ends, and the next start asks for a new sign-in.
 */
const KEPT_UNTIL_EXIT = "本次登录在退出 Parsolet 前仍可用于划词分析，退出后需重新登录。";

export const TOKEN_NOT_SAVED_MESSAGES: Record<TokenNotSavedReason, string> = {
  "no-keeper": `无法在此电脑上保存登录状态：未找到系统密钥环（Secret Service）。${KEPT_UNTIL_EXIT}`,
  "no-answer": `无法在此电脑上保存登录状态：系统密钥环（Secret Service）没有响应，可能正在等待解锁。${KEPT_UNTIL_EXIT}`,
  failed: `无法在此电脑上保存登录状态：系统密钥环（Secret Service）保存失败。${KEPT_UNTIL_EXIT}`,
};

/** The reason a `token-not-saved` payload names; null for anything else. */
export function tokenNotSavedFrom(payload: unknown): TokenNotSavedReason | null {
  return typeof payload === "string" && Object.hasOwn(TOKEN_NOT_SAVED_MESSAGES, payload)
    ? (payload as TokenNotSavedReason)
    : null;
}

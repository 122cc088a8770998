// The login form's rules: which addresses are accepted, what the code field keeps, the countdown
// before a new code may be asked for, and the message for a bonus that was not given.

import type { SignupBonusSkipped } from "../platform";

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

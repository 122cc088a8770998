// The small rules of the account pages: dates, sizes, versions, the pane in the address, and what
// the login form accepts.

import { describe, expect, test } from "vitest";
import { codeDigits, isEmailAddress } from "../login/form";
import { formatSize, isNewerVersion, paneFromAddress } from "../settings/panes";
import { formatDateTime } from "../shared/ui";

describe("formatDateTime", () => {
  test.each<[string, string | null | undefined, string]>([
    ["nothing", undefined, ""],
    ["null", null, ""],
    ["the empty text", "", ""],
    ["a text that is no date", "yesterday-ish", ""],
    ["a local time with padding", "2025-03-07T09:05:41", "2025-03-07 09:05"],
    ["local midnight", "2025-12-31T00:00:00", "2025-12-31 00:00"],
    ["a late hour on the 24-hour clock", "2024-11-02T23:59:59.999", "2024-11-02 23:59"],
  ])("%s", (_, value, expected) => {
    expect(formatDateTime(value)).toBe(expected);
  });

  test("a UTC time is shown in local time", () => {
    const instant = "2025-03-07T09:05:00Z";
    const local = new Date(instant);
    const pad = (n: number) => String(n).padStart(2, "0");
    expect(formatDateTime(instant)).toBe(
      `${local.getFullYear()}-${pad(local.getMonth() + 1)}-${pad(local.getDate())} ${pad(local.getHours())}:${pad(local.getMinutes())}`,
    );
  });
});

describe("formatSize", () => {
  test.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [2048 * 1024 ** 3, "2048.0 GB"],
  ])("%d bytes show as %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe("isNewerVersion against the running version", () => {
  test.each<[string | null, string | null, boolean]>([
    ["v1.0.2", "1.0.1", true],
    ["1.0.1", "1.0.1", false],
    ["1.0.0", "1.0.1", false],
    ["1.1", "1.0.1", false],
    ["1.0.2-beta", "1.0.1", true],
    ["  v2.0.0", "1.9.9", true],
    ["1.10.0", "1.9.0", true],
    ["0.9.99", "1.0.0", false],
    [null, "1.0.1", false],
    ["1.0.2", "", false],
    ["1.0.2", null, false],
    ["x1.0.2", "1.0.1", false],
  ])("release %s against %s is newer: %s", (release, running, expected) => {
    expect(isNewerVersion(release, running)).toBe(expected);
  });
});

describe("paneFromAddress", () => {
  test.each<[string, string]>([
    ["?pane=history", "history"],
    ["?pane=about&x=1", "about"],
    ["?pane=recharges", "recharges"],
    ["?pane=nonsense", "account"],
    ["?pane=", "account"],
    ["", "account"],
  ])("%j selects %s", (search, expected) => {
    expect(paneFromAddress(search)).toBe(expected);
  });
});

describe("login form", () => {
  test.each<[string, boolean]>([
    ["reader@example.com", true],
    ["  reader@example.com  ", true],
    ["a@b.c", true],
    ["read er@example.com", false],
    ["reader@example", false],
    ["reader@@example.com", false],
    ["reader@ex@ample.com", false],
    ["@example.com", false],
    ["", false],
  ])("address %j accepted: %s", (address, expected) => {
    expect(isEmailAddress(address)).toBe(expected);
  });

  test.each<[string, string]>([
    ["12 34-56", "123456"],
    ["12345678", "123456"],
    ["abc", ""],
    ["１２3", "3"],
    ["98 7", "987"],
  ])("the code field keeps %j as %j", (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });
});

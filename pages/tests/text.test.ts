import { expect, test } from "vitest";
import { displayText, isEnglishText, trimWhiteSpace } from "../main/text";

test.each([
  ["你好 world", false],
  ["Hello 世界", false],
  ["Hello, wonderful 世界", true],
  ["12345 !?", false],
  ["", false],
  ["The cat sat.", true],
  ["abc日", true],
  ["ab日", false],
  ["Ça va, très bien", true],
  ["こんにちは hello world there", true],
  ["안녕하세요 hi", false],
  ["𠀀𠀀 aaaaaa", true],
])("%j is English: %s", (text, english) => {
  expect(isEnglishText(text)).toBe(english);
});

test.each([
  ["The  cat\tsat\r\non\u00a0the\u3000mat.", "The cat sat on the mat."],
  ["\ufeff  lead and trail \u2028", "lead and trail"],
  ["a".repeat(300), "a".repeat(300)],
  ["a".repeat(301), `${"a".repeat(300)}…`],
  ["😀".repeat(301), `${"😀".repeat(300)}…`],
  ["   ", ""],
])("display text of %j", (text, shown) => {
  expect(displayText(text)).toBe(shown);
});

test.each([
  ["\u3000 Hello.\ufeff\n", "Hello."],
  ["\u200b Hello.", "\u200b Hello."],
  ["  inner  space  ", "inner  space"],
])("trims %j to %j", (text, trimmed) => {
  expect(trimWhiteSpace(text)).toBe(trimmed);
});

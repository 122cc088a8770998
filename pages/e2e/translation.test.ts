// Sentence translations end to end: the embedded service with and without an OpenAI-compatible
// translator (a stand-in on a loopback port), a paragraph prepared and analysed through its API, and
// its real answers drawn by the panel page in single and paragraph mode as the main page hands them
// over.

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launch, openPanel } from "./browser";
import { EmbeddedService } from "./embedded-service";
import { TranslatorStub, sentenceOf } from "./translator";

const PARAGRAPH = "Rain fell all night. Birds sang softly outside. The roads were wet in the morning.";
const TRANSLATIONS = new Map([
  ["Rain fell all night.", "雨下了一整夜。"],
  ["Birds sang softly outside.", "鸟儿在外面轻声歌唱。"],
  ["The roads were wet in the morning.", "早上的路面是湿的。"],
]);
const SENTENCES = [...TRANSLATIONS.keys()];
const MODEL = "test-model";
const KEY = "e2e-translator-key";

interface Answer {
  result: { kind?: string; translation?: unknown } & Record<string, unknown>;
  aligned: boolean;
  problems: string[];
  charged: number;
  balance: number;
  cached: boolean;
}

let browser: Browser;
let translator: TranslatorStub;
const keyBefore = process.env.PARSOLET_TRANSLATOR_KEY;

beforeAll(async () => {
  // The service takes the key only from its configuration or its environment, which it inherits.
  process.env.PARSOLET_TRANSLATOR_KEY = KEY;
  translator = new TranslatorStub(TRANSLATIONS);
  await translator.start();
  browser = await launch();
});

afterAll(async () => {
  if (keyBefore === undefined) delete process.env.PARSOLET_TRANSLATOR_KEY;
  else process.env.PARSOLET_TRANSLATOR_KEY = keyBefore;
  await browser?.close();
  await translator?.stop();
});

/** A fresh service with `settings`: one account with credits, the paragraph prepared and each sentence analysed. */
async function analyseParagraph(settings: string[]): Promise<{ sentences: string[]; answers: Answer[] }> {
  const service = new EmbeddedService(settings);
  try {
    await service.start();
    const email = "reader@example.com";
    // Signing in through the API gives no sign-up bonus, so the account's credits are set by hand.
    const token = (await service.seed([{ email, credits: 5000 }])).get(email)!;
    const prepared = await service.api<{ sentences: string[] }>("POST", "text/prepare", {
      token,
      body: { text: PARAGRAPH },
    });
    const answers: Answer[] = [];
    for (const text of prepared.sentences) answers.push(await service.api<Answer>("POST", "analyze", { token, body: { text } }));
    return { sentences: prepared.sentences, answers };
  } finally {
    await service.dispose();
  }
}

function doneItem(text: string, answer: Answer) {
  return { text, status: "done", result: answer.result, aligned: answer.aligned, problems: answer.problems };
}

function billing(answers: Answer[]) {
  return {
    charged: answers.reduce((sum, answer) => sum + answer.charged, 0),
    balance: answers.at(-1)!.balance,
    cached: answers.every((answer) => answer.cached),
    local: false,
  };
}

/** Each drawn analysis: its section headings, its 翻译 section's text, and whether that section lies below the sentence. */
function readAnalyses(page: Page) {
  return page.$$eval(".analysis", (views) =>
    views.map((view) => {
      const sentence = view.querySelector(".sentence");
      const section = [...view.querySelectorAll("section.sec")].find(
        (candidate) => candidate.querySelector(".sec-h")?.textContent === "翻译",
      );
      return {
        headings: [...view.querySelectorAll(".sec-h")].map((heading) => heading.textContent),
        translation: section?.querySelector(".translation")?.textContent ?? null,
        below:
          sentence !== null && section !== undefined
            ? section.getBoundingClientRect().top >= sentence.getBoundingClientRect().bottom
            : null,
      };
    }),
  );
}

describe.each([
  {
    name: "with a translator",
    tag: "translated",
    settings: () => [
      "--translator",
      "openai",
      "--translator-url",
      translator.url,
      "--translator-model",
      MODEL,
      "--translator-timeout",
      "10",
    ],
    translated: true,
  },
  { name: "without a translator", tag: "untranslated", settings: () => [], translated: false },
])("the service $name", ({ tag, settings, translated }) => {
  test("its analyses reach the panel with their translations, or with none", async () => {
    const before = translator.requests.length;
    const { sentences, answers } = await analyseParagraph(settings());
    const received = translator.requests.slice(before);
    expect(sentences).toEqual(SENTENCES);
    expect(answers.map((answer) => answer.result.kind)).toEqual(["sentence", "sentence", "sentence"]);
    const expected = sentences.map((sentence) => TRANSLATIONS.get(sentence)!);

    // What the service answered, and what the translator was asked.
    if (translated) {
      expect(answers.map((answer) => answer.result.translation)).toEqual(expected);
      expect(received.map((request) => sentenceOf(request.body)).sort()).toEqual([...sentences].sort());
      for (const request of received) {
        expect(request).toMatchObject({
          method: "POST",
          path: "/v1/chat/completions",
          authorization: `Bearer ${KEY}`,
          body: { model: MODEL, temperature: 0, max_tokens: expect.any(Number) },
        });
        const roles = (request.body as { messages: { role: string }[] }).messages.map((message) => message.role);
        expect(roles).toEqual(["system", "user"]);
      }
    } else {
      for (const answer of answers) expect(answer.result).not.toHaveProperty("translation");
    }

    const panel = await openPanel(browser);

    // One sentence: the single view, with its translation in a section of its own below it.
    await panel.setState({
      mode: "single",
      label_lang: "zh",
      items: [doneItem(sentences[0], answers[0])],
      billing: billing(answers.slice(0, 1)),
    });
    const [single, ...rest] = await readAnalyses(panel.page);
    expect(rest).toEqual([]);
    if (translated) {
      expect(single).toMatchObject({ translation: expected[0], below: true });
      expect(single.headings).toContain("翻译");
    } else {
      expect(single.headings).not.toContain("翻译");
      expect(single.translation).toBeNull();
    }
    await panel.shot(`translation-single-${tag}`);

    // The paragraph: every card open, each translation under its sentence, and the whole one after them.
    await panel.setState({
      mode: "paragraph",
      label_lang: "zh",
      items: sentences.map((sentence, k) => doneItem(sentence, answers[k])),
      billing: billing(answers),
    });
    for (const head of await panel.page.$$(".card:not(.open) .card-head")) await head.click();
    const analyses = await readAnalyses(panel.page);
    expect(analyses).toHaveLength(3);
    const cardLines = await panel.page.$$eval(".card-main", (mains) =>
      mains.map((main) => [...main.children].map((line) => line.textContent)),
    );
    const whole = await panel.page.$$eval(".whole section", (sections) =>
      sections.map((section) => ({
        heading: section.querySelector(".sec-h")?.textContent,
        text: section.querySelector(".translation")?.textContent,
      })),
    );
    const headings = await panel.page.$$eval(".sec-h", (all) => all.map((heading) => heading.textContent));
    if (translated) {
      expect(analyses.map(({ translation, below }) => ({ translation, below }))).toEqual(
        expected.map((translation) => ({ translation, below: true })),
      );
      expect(cardLines).toEqual(sentences.map((sentence, k) => [sentence, expected[k]]));
      expect(whole).toEqual([{ heading: "整段译文", text: expected.join("") }]);
    } else {
      expect(analyses.map(({ translation }) => translation)).toEqual([null, null, null]);
      expect(cardLines).toEqual(sentences.map((sentence) => [sentence]));
      expect(whole).toEqual([]);
      expect(headings).not.toContain("翻译");
      expect(headings).not.toContain("整段译文");
    }
    // Opening the cards scrolled the page and left the pointer on the last one.
    await panel.page.mouse.move(550, 0);
    await panel.page.evaluate(() => window.scrollTo(0, 0));
    await panel.shot(`translation-paragraph-${tag}`);
    await panel.close();
  }, 60_000);
});

// A stand-in for an OpenAI-compatible translator on a loopback port, for the browser tests that run
// the embedded service with `--translator openai`: it answers each sentence it knows with its
// Chinese translation from a table and keeps every request it got, so a test can tell that a
// translation on the page came through it.

import { type Server, createServer } from "node:http";

export interface TranslatorRequest {
  method: string;
  path: string;
  authorization: string | undefined;
  /** The request body as parsed JSON, or the raw text when it was not JSON. */
  body: unknown;
}

/** The user message of a chat-completions request: the sentence to translate. */
export function sentenceOf(body: unknown): string | undefined {
  const messages = (body as { messages?: unknown })?.messages;
  if (!Array.isArray(messages)) return undefined;
  const user = messages.find((message) => (message as { role?: unknown })?.role === "user");
  const content = (user as { content?: unknown } | undefined)?.content;
  return typeof content === "string" ? content : undefined;
}

export class TranslatorStub {
  /** `http://127.0.0.1:PORT` while it listens. */
  url = "";
  readonly requests: TranslatorRequest[] = [];
  private readonly server: Server;

  /** `table` maps each sentence to its translation; other sentences are answered 404. */
  constructor(private readonly table: ReadonlyMap<string, string>) {
    this.server = createServer((request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        let body: unknown = text;
        try {
          body = JSON.parse(text);
        } catch {
          // kept as text, for the test to see what was sent
        }
        this.requests.push({
          method: request.method ?? "",
          path: request.url ?? "",
          authorization: request.headers.authorization,
          body,
        });
        const sentence = sentenceOf(body);
        const translation = sentence === undefined ? undefined : this.table.get(sentence);
        if (request.method !== "POST" || request.url !== "/v1/chat/completions" || translation === undefined) {
          response.writeHead(404, { "content-type": "application/json" });
          response.end(JSON.stringify({ error: { message: "no such sentence or path" } }));
          return;
        }
        response.writeHead(200, { "content-type": "application/json" });
        response.end(
          JSON.stringify({
            id: `chatcmpl-${this.requests.length}`,
            object: "chat.completion",
            model: (body as { model?: unknown }).model,
            choices: [{ index: 0, message: { role: "assistant", content: translation }, finish_reason: "stop" }],
          }),
        );
      });
    });
  }

  async start(): Promise<void> {
    await new Promise<void>((done, fail) => {
      this.server.once("error", fail);
      this.server.listen(0, "127.0.0.1", () => done());
    });
    const address = this.server.address();
    if (address === null || typeof address === "string") throw new Error("the translator stub has no port");
    this.url = `http://127.0.0.1:${address.port}`;
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise<void>((done) => this.server.close(() => done()));
  }
}

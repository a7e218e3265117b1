// A stand-in for an OpenAI-compatible chat-completions service on 127.0.0.1
// (a free port), as the "local" provider reaches it: it takes
// "POST /v1/chat/completions", keeps every request, and answers each with the
// next scripted reply (the last one again when none is left) as a
// server-sent event stream, one chunk per write, ended by "data: [DONE]".
// "GET /v1/models" lists the models it was started with, in the OpenAI form.
import { createServer } from "node:http";

const chunk = (data) => `data: ${JSON.stringify(data)}\n\n`;
const frame = (delta, finish = null) => ({
  id: "chatcmpl-e2e",
  object: "chat.completion.chunk",
  model: "m1",
  choices: [{ index: 0, delta, finish_reason: finish }],
});
const usage = () => ({
  id: "chatcmpl-e2e",
  object: "chat.completion.chunk",
  model: "m1",
  choices: [],
  usage: { prompt_tokens: 30, completion_tokens: 12, prompt_tokens_details: { cached_tokens: 4 } },
});

// A text answer in the given pieces.
export function chatTextReply(pieces) {
  return [
    chunk(frame({ role: "assistant", content: "" })),
    ...pieces.map((content) => chunk(frame({ content }))),
    chunk(frame({}, "stop")),
    chunk(usage()),
    "data: [DONE]\n\n",
  ];
}

// One tool call whose arguments arrive in `parts` pieces.
export function chatToolReply(name, input, { parts = 3 } = {}) {
  const whole = JSON.stringify(input);
  const size = Math.ceil(whole.length / parts);
  const pieces = [];
  for (let i = 0; i < whole.length; i += size) pieces.push(whole.slice(i, i + size));
  return [
    chunk(
      frame({
        role: "assistant",
        tool_calls: [{ index: 0, id: "call_e2e_1", type: "function", function: { name, arguments: "" } }],
      }),
    ),
    ...pieces.map((args) => chunk(frame({ tool_calls: [{ index: 0, function: { arguments: args } }] }))),
    chunk(frame({}, "tool_calls")),
    chunk(usage()),
    "data: [DONE]\n\n",
  ];
}

export async function startChatCompletions({ models = ["m1"] } = {}) {
  const seen = [];
  const replies = [];
  let last = null;
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (piece) => (body += piece));
    request.on("end", () => {
      seen.push({ method: request.method, url: request.url, headers: request.headers, body });
      if (request.method === "GET" && request.url === "/v1/models") {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(
          JSON.stringify({ object: "list", data: models.map((id) => ({ id, object: "model", owned_by: "e2e" })) }),
        );
        return;
      }
      if (replies.length) last = replies.shift();
      if (!last || request.url !== "/v1/chat/completions") {
        response.writeHead(last ? 404 : 500, { "content-type": "application/json" });
        response.end(JSON.stringify({ error: { message: "no scripted reply", type: "server_error" } }));
        return;
      }
      const events = last;
      response.writeHead(200, {
        "content-type": "text/event-stream",
        "cache-control": "no-cache",
        connection: "close",
      });
      let i = 0;
      const next = () => (i < events.length ? response.write(events[i++], () => setImmediate(next)) : response.end());
      next();
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests: () => seen.map((r) => ({ ...r, json: r.body ? JSON.parse(r.body) : null })),
    reply: (events) => replies.push(events),
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }),
  };
}

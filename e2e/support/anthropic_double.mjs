// A stand-in for the Anthropic Messages service on 127.0.0.1 (a free port):
// it takes "POST /v1/messages", keeps every request, and answers each with
// the next scripted reply as a server-sent event stream written event by
// event as the service writes them. A reply may stop after its first
// `holdAfter` events and keep the connection open until `release()` sends
// the rest or the client leaves.
import { createServer } from "node:http";

const event = (data) => `event: ${data.type}\ndata: ${JSON.stringify(data)}\n\n`;

const opening = () => [
  event({
    type: "message_start",
    message: {
      id: "msg_e2e",
      type: "message",
      role: "assistant",
      model: "claude-e2e",
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage: { input_tokens: 25, output_tokens: 1 },
    },
  }),
];

const closing = (stopReason, outputTokens) => [
  event({
    type: "message_delta",
    delta: { stop_reason: stopReason, stop_sequence: null },
    usage: { output_tokens: outputTokens },
  }),
  event({ type: "message_stop" }),
];

// A text answer in the given pieces, ended with end_turn.
export function textReply(pieces) {
  return [
    ...opening(),
    event({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
    ...pieces.map((text) => event({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } })),
    event({ type: "content_block_stop", index: 0 }),
    ...closing("end_turn", 12),
  ];
}

// One tool use whose input arrives as `parts` input_json_delta pieces.
export function toolReply(name, input, { id = "toolu_e2e_1", parts = 3 } = {}) {
  const whole = JSON.stringify(input);
  const size = Math.ceil(whole.length / parts);
  const pieces = [];
  for (let i = 0; i < whole.length; i += size) pieces.push(whole.slice(i, i + size));
  return [
    ...opening(),
    event({ type: "content_block_start", index: 0, content_block: { type: "tool_use", id, name, input: {} } }),
    ...pieces.map((partial_json) =>
      event({ type: "content_block_delta", index: 0, delta: { type: "input_json_delta", partial_json } }),
    ),
    event({ type: "content_block_stop", index: 0 }),
    ...closing("tool_use", 40),
  ];
}

// A step that says something and then calls a tool: a text block, then
// one tool use whose input arrives whole.
export function textThenToolReply(text, name, input, { id = "toolu_e2e_1" } = {}) {
  return [
    ...opening(),
    event({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
    event({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } }),
    event({ type: "content_block_stop", index: 0 }),
    event({ type: "content_block_start", index: 1, content_block: { type: "tool_use", id, name, input: {} } }),
    event({
      type: "content_block_delta",
      index: 1,
      delta: { type: "input_json_delta", partial_json: JSON.stringify(input) },
    }),
    event({ type: "content_block_stop", index: 1 }),
    ...closing("tool_use", 40),
  ];
}

export async function startAnthropic() {
  const seen = [];
  const replies = [];
  const held = new Set();
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      seen.push({ method: request.method, url: request.url, headers: request.headers, body });
      const reply = replies.shift();
      if (reply?.status) {
        response.writeHead(reply.status, { "content-type": "application/json" });
        response.end(JSON.stringify({ type: "error", error: { type: reply.type, message: reply.message } }));
        return;
      }
      if (!reply || request.url !== "/v1/messages") {
        response.writeHead(reply ? 404 : 500, { "content-type": "application/json" });
        response.end(JSON.stringify({ type: "error", error: { type: "api_error", message: "no scripted reply" } }));
        return;
      }
      response.writeHead(200, {
        "content-type": "text/event-stream",
        "cache-control": "no-cache",
        connection: "close",
      });
      let i = 0;
      let limit = reply.holdAfter ?? reply.events.length;
      // Each event is its own write, after the last one has gone out, so the
      // client sees the answer arrive piece by piece.
      const next = () => {
        if (i < limit) {
          response.write(reply.events[i++], () => setTimeout(next, reply.gap ?? 0));
        } else if (limit === reply.events.length) {
          response.end();
        } else {
          held.add(resume);
        }
      };
      const resume = () => {
        held.delete(resume);
        limit = reply.events.length;
        next();
      };
      response.on("close", () => held.delete(resume));
      next();
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests: () => seen.map((r) => ({ ...r, json: r.body ? JSON.parse(r.body) : null })),
    // `events` from textReply or toolReply; `gap` ms between events.
    reply: (events, options = {}) => replies.push({ events, ...options }),
    // The next request is refused with an HTTP status and the service's
    // error body, as the service refuses (529 overloaded_error, 401 …).
    fail: (status, type, message) => replies.push({ status, type, message }),
    // How many answers are held open right now.
    held: () => held.size,
    // Sends the rest of every held answer.
    release: () => [...held].forEach((resume) => resume()),
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }),
  };
}

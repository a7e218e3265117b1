// A stand-in for the prompt clarifier on 127.0.0.1 (a free port): it takes
// "POST /v1/systemone", keeps every request, and answers each with the next
// scripted reply (the last one again when none is left): a status with a
// JSON or text body, after an optional delay, or a cut connection.
import { createServer } from "node:http";

export async function startClarifier() {
  const seen = [];
  const replies = [];
  let last = { status: 200, body: { model: "kesto-test", answers: {} } };
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      seen.push({ method: request.method, url: request.url, headers: request.headers, body });
      if (replies.length) last = replies.shift();
      const reply = last;
      setTimeout(() => {
        if (reply.cut) return request.socket.destroy();
        const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
        response.writeHead(reply.status ?? 200, {
          "content-type": typeof reply.body === "string" ? "text/plain" : "application/json",
          connection: "close",
        });
        response.end(text);
      }, reply.delay ?? 0);
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return {
    endpoint: `http://127.0.0.1:${port}`,
    requests: () => seen.map((r) => ({ ...r, json: r.body ? JSON.parse(r.body) : null })),
    reply: (r) => replies.push(r),
    // A 200 answer with these answers, keyed by question id.
    answer: (answers, model = "kesto-test") => replies.push({ status: 200, body: { model, answers } }),
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }),
  };
}

export const choice = (id, confidence, probabilities) => ({
  type: "choice",
  choice: id,
  confidence,
  ...(probabilities ? { probabilities } : {}),
});
export const noul = (p) => ({ type: "noul", noul: p });

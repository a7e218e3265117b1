// A download site on 127.0.0.1 for the speech models of the end-to-end tests:
// each path serves a file in one of the modes the downloads must survive.
import { createServer } from "node:http";

// matching: a Range gets a 206 from its start; ignore-range: always 200;
// other-start: a 206 one byte later; refuse-range: 416 to a Range; chunked:
// no length; cut: half the body, chunked, then a clean end; slow: the first
// 300,000 bytes, then the rest once release() is called; missing: 404;
// huge: 5 GiB announced.
export async function startSpeechFiles() {
  const files = new Map();
  let released = false;
  const waiting = [];
  const server = createServer((req, res) => {
    const file = files.get(new URL(req.url, "http://x").pathname);
    if (!file || file.mode === "missing") {
      res.writeHead(404).end();
      return;
    }
    const { body, mode } = file;
    const range = /^bytes=(\d+)-/.exec(req.headers.range ?? "");
    let from = range && mode !== "ignore-range" ? Number(range[1]) : 0;
    if (from !== 0 && mode === "refuse-range") {
      res.writeHead(416).end();
      return;
    }
    const headers = { "content-type": "application/octet-stream" };
    let status = 200;
    if (from !== 0) {
      const start = mode === "other-start" ? from + 1 : from;
      status = 206;
      headers["content-range"] = `bytes ${start}-${body.length - 1}/${body.length}`;
      from = Math.min(start, body.length);
    }
    if (mode === "huge") {
      res.writeHead(200, { ...headers, "content-length": String(5 * 1024 ** 3) });
      res.write(body);
      res.destroy();
      return;
    }
    if (mode !== "chunked" && mode !== "cut") headers["content-length"] = String(body.length - from);
    res.writeHead(status, headers);
    if (mode === "cut") {
      res.end(body.subarray(0, Math.floor(body.length / 2)));
      return;
    }
    if (mode === "slow" && !released) {
      res.write(body.subarray(from, from + 300000));
      waiting.push(() => res.end(body.subarray(from + 300000)));
      return;
    }
    res.end(body.subarray(from));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    serve(path, body, mode = "matching") {
      files.set(path, { body, mode });
      return base + path;
    },
    // The slow downloads send the rest of their bodies.
    release() {
      released = true;
      for (const send of waiting.splice(0)) send();
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

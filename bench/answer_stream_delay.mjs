// How late a long answer's pieces are shown in the real main window, against
// a bare paragraph in the same window fed the same pieces the same way.
//
// A 55 KB answer (plain paragraphs) goes out in 37-character pieces on a
// fixed schedule, one every 4 ms, each as an "agent://delta" event through
// the page's own event path; the bare arm appends each piece to one text
// node. A piece's delay is from its scheduled time until a check after the
// frame's drawing finds it in the laid-out page. Printed for each of three
// rounds: the median and 90th percentile of the last tenth's delays in
// both arms and "ratio" (median over median; goal: 2 or less).
//
// Runs the built program under its own virtual display:
//   node bench/answer_stream_delay.mjs            (build/app/doskel)
//   DOSKEL_BINARY=<path> node bench/answer_stream_delay.mjs
import { startApp } from "../e2e/support/driver.mjs";

const ANSWER_BYTES = 55 * 1024;
const PIECE = 37;
const INTERVAL_MS = 4;
const ROUNDS = 3;

function answerText() {
  const words = "the stream keeps writing plain words into a long answer that grows paragraph after paragraph".split(
    " ",
  );
  let text = "";
  for (let n = 0; text.length < ANSWER_BYTES; n++) {
    text += words[n % words.length] + (n % 70 === 69 ? ".\n\n" : " ");
  }
  return text.slice(0, ANSWER_BYTES);
}

const MEASURE = `
  const [arm, text, size, interval] = args;
  const pieces = [];
  for (let i = 0; i < text.length; i += size) pieces.push(text.slice(i, i + size));
  // The answer's paragraphs are drawn without the blank lines between them;
  // the bare paragraph keeps every character.
  const solid = arm === "bare" ? (s) => s.length : (s) => s.length - (s.match(/\\n/g)?.length ?? 0);
  const ends = [];
  let total = 0;
  for (const p of pieces) ends.push((total += solid(p)));
  const delays = new Array(pieces.length).fill(-1);
  let sent = 0;
  let next = 0;
  const t0 = performance.now() + 50;
  const due = (i) => t0 + i * interval;
  let bare = null;
  if (arm === "bare") {
    bare = document.createElement("p");
    bare.style.cssText = "position:fixed;inset:0;margin:0;overflow:auto;background:Canvas;z-index:2147483647";
    bare.append(document.createTextNode(""));
    document.body.append(bare);
  }
  const shown = () => {
    const element = bare ?? document.querySelector(".conversation-turn:last-child .answer-text");
    if (!element) return 0;
    void element.offsetHeight; // laid out, not only in the tree
    return element.textContent.length;
  };
  const check = () => {
    if (next >= sent) return;
    const count = shown();
    const now = performance.now();
    for (; next < sent && ends[next] <= count; next++) delays[next] = now - due(next);
  };
  // Every frame callback, the page's own included, is followed by a check
  // once what it set off has been drawn into the tree.
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frame((ts) => { callback(ts); Promise.resolve().then(check); });
  let looping = true;
  const loop = () => frame(() => { check(); if (looping) loop(); });
  loop();
  const deliver = (piece) =>
    arm === "bare"
      ? window.postMessage({ benchPiece: piece }, location.origin)
      : window.postMessage({ doskel: "event", name: "agent://delta", payload: { task: 1, text: piece } }, location.origin);
  const onPiece = (event) => { if (typeof event.data?.benchPiece === "string") bare.firstChild.appendData(event.data.benchPiece); };
  window.addEventListener("message", onPiece);
  await new Promise((resolve) => {
    const pump = () => {
      while (sent < pieces.length && due(sent) <= performance.now()) deliver(pieces[sent++]);
      if (sent < pieces.length) setTimeout(pump, Math.max(0, due(sent) - performance.now()));
      else resolve();
    };
    setTimeout(pump, 50);
  });
  const end = performance.now() + 30000;
  while (next < pieces.length && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
  looping = false;
  window.requestAnimationFrame = frame;
  window.removeEventListener("message", onPiece);
  bare?.remove();
  if (arm !== "bare") {
    window.postMessage({ doskel: "event", name: "agent://done", payload: { task: 1, text } }, location.origin);
    await new Promise((r) => setTimeout(r, 100));
    window.postMessage({ doskel: "event", name: "agent://fresh", payload: { task: 1 } }, location.origin);
    await new Promise((r) => setTimeout(r, 100));
  }
  return delays;
`;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

const app = await startApp();
try {
  await app.resize(1200, 900);
  const text = answerText();
  for (let round = 1; round <= ROUNDS; round++) {
    const stats = {};
    for (const arm of ["bare", "app"]) {
      const delays = await app.run(MEASURE, arm, text, PIECE, INTERVAL_MS);
      if (delays.some((d) => d < 0)) throw new Error(`${arm}: not every piece was shown`);
      const tail = delays.slice(Math.floor(delays.length * 0.9));
      stats[arm] = { p50: quantile(tail, 0.5), p90: quantile(tail, 0.9) };
    }
    const f = (n) => n.toFixed(1);
    console.log(
      `round ${round}: last tenth bare p50 ${f(stats.bare.p50)} ms p90 ${f(stats.bare.p90)} ms; ` +
        `answer p50 ${f(stats.app.p50)} ms p90 ${f(stats.app.p90)} ms; ratio ${(stats.app.p50 / stats.bare.p50).toFixed(2)}`,
    );
  }
} finally {
  await app.close();
}

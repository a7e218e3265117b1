// The debug window's page in jsdom, with a stand-in for the shell's bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { JSDOM } from "jsdom";

const out = mkdtempSync(join(tmpdir(), "doskel-debug-"));
execFileSync("node", ["frontend/build.mjs", out]);
const html = readFileSync(join(out, "debug.html"), "utf8").replace(
  '<script type="module" src="debug.js"></script>',
  "",
);
const bundle = readFileSync(join(out, "debug.js"), "utf8");

const settle = (ms = 60) => new Promise((r) => setTimeout(r, ms));
// Waits until `condition` holds (a loaded machine may take a while to draw).
async function until(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${condition}`);
    await settle(10);
  }
}

function loadPage(answer) {
  const dom = new JSDOM(html, {
    url: "https://localhost/debug.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  const calls = [];
  const reply = (id, ok, value) =>
    window.dispatchEvent(
      new window.MessageEvent("message", {
        data: { doskel: "reply", id, ok, value },
        source: window,
        origin: window.location.origin,
      }),
    );
  window.addEventListener("message", (event) => {
    const m = event.data;
    if (m?.doskel !== "call") return;
    calls.push(m);
    answer(m, (ok, value) => setTimeout(() => reply(m.id, ok, value)));
  });
  const emit = (name, payload) =>
    window.dispatchEvent(
      new window.MessageEvent("message", {
        data: { doskel: "event", name, payload },
        source: window,
        origin: window.location.origin,
      }),
    );
  window.scrollTo = () => {};
  window.eval(bundle);
  return { window, calls, emit };
}

const ev = (seq, kind, data = {}) => ({ data, kind, seq, ts: 1765843200000 + seq });
const shownSeqs = (window) => [...window.document.querySelectorAll("[data-seq]")].map((e) => Number(e.dataset.seq));

test("events that arrive before the backlog are held back and none is shown twice", async () => {
  let answerBacklog;
  const { window, calls, emit } = loadPage((m, answer) => {
    if (m.name === "debug_backlog") answerBacklog = answer;
  });
  await until(() => answerBacklog);
  assert.deepEqual(
    calls.map((c) => c.name),
    ["debug_backlog"],
  );
  assert.equal(JSON.stringify(calls[0].args), "{}");
  // Live events overlap the backlog that is still on its way.
  emit("debug://event", ev(2, "context"));
  emit("debug://event", ev(3, "tools"));
  answerBacklog(true, [ev(0, "user", "hi"), ev(1, "system_prompt"), ev(2, "context")]);
  await until(() => shownSeqs(window).length === 4);
  emit("debug://event", ev(3, "tools"));
  emit("debug://event", ev(4, "turn_end"));
  await until(() => shownSeqs(window).length >= 5);
  await settle();
  assert.deepEqual(shownSeqs(window), [0, 1, 2, 3, 4]);
  assert.match(window.document.querySelector("header .count").textContent, /^5 events$/);
});

test("a request card grows with its streamed answer and the turn's rates are shown", async () => {
  const { window, calls, emit } = loadPage((m, answer) => answer(true, []));
  await until(() => calls.length === 1);
  await settle();
  const body = { model: "m", messages: [{}, {}], tools: [{}, {}, {}] };
  emit("debug://event", ev(0, "user", "build a clock"));
  emit(
    "debug://event",
    ev(1, "request", { body, id: 7, model: "m", url: "https://api.example/v1/messages", wire: "anthropic" }),
  );
  const sse = (seq, event, data) =>
    emit("debug://event", {
      ...ev(seq, "sse", { data: JSON.stringify(data), event, id: 7 }),
      ts: 1765843200000 + seq * 100,
    });
  sse(2, "content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } });
  sse(3, "content_block_delta", {
    type: "content_block_delta",
    index: 0,
    delta: { type: "text_delta", text: "Here is " },
  });
  sse(4, "content_block_delta", {
    type: "content_block_delta",
    index: 0,
    delta: { type: "text_delta", text: "your clock" },
  });
  emit("debug://event", ev(5, "turn_end", {}));
  emit(
    "debug://event",
    ev(6, "local_error", { context: "page.js:1:1", kind: "ui", message: "it broke", stack: "at x" }),
  );
  await until(() => shownSeqs(window).length === 4);
  const text = window.document.body.textContent;
  assert.match(text, /#7 · anthropic · m · 2 messages · 3 tools/);
  assert.match(text, /Here is your clock/);
  // 3 streamed events and 4 words over 200 ms.
  assert.match(text, /15\.0 events\/s · 20\.0 words\/s/);
  assert.equal(window.document.querySelector(".row.error").textContent.includes("it broke"), true);
  // Streamed events join their request instead of getting rows of their own.
  assert.deepEqual(shownSeqs(window), [0, 1, 5, 6]);
});

test("a request recorded while the window was closed shows its summary's counts and the summary as its body", async () => {
  const summary = {
    bytes: 48211,
    hash: "ab".repeat(32),
    last_message: { role: "user", content: "and a timer" },
    messages: 9,
    tools: 4,
  };
  const { window } = loadPage((m, answer) =>
    answer(
      true,
      m.name === "debug_backlog"
        ? [ev(0, "request", { id: 3, model: "m", summary, url: "https://api.example/v1/chat", wire: "openai" })]
        : null,
    ),
  );
  await until(() => shownSeqs(window).length === 1);
  assert.match(window.document.body.textContent, /#3 · openai · m · 9 messages · 4 tools/);
  [...window.document.querySelectorAll(".request button")]
    .find((b) => b.textContent === "https://api.example/v1/chat")
    .click();
  await until(() => window.document.querySelector(".request pre"));
  const shown = window.document.querySelector(".request pre").textContent;
  assert.match(shown, /"bytes": 48211/);
  assert.match(shown, /and a timer/);
});

test("Clear asks the back end first and then empties the view", async () => {
  const { window, calls, emit } = loadPage((m, answer) =>
    answer(true, m.name === "debug_backlog" ? [ev(0, "user")] : null),
  );
  await until(() => shownSeqs(window).length === 1);
  emit("debug://event", ev(1, "tools"));
  await until(() => shownSeqs(window).length === 2);
  const clear = [...window.document.querySelectorAll("header button")].find((b) => b.textContent === "Clear");
  clear.click();
  await until(() => shownSeqs(window).length === 0);
  assert.deepEqual(
    calls.map((c) => c.name),
    ["debug_backlog", "debug_clear"],
  );
  assert.deepEqual(shownSeqs(window), []);
  assert.match(window.document.querySelector("header .count").textContent, /^0 events$/);
});

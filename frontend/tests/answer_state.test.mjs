// The answer area follows the turn's events in order: pieces append, done
// closes with the whole text, an error shows its text, and the status line
// clears when the turn is cancelled.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({ entryPoints: ["frontend/src/answer/answer_state.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { answerStep, emptyAnswer } = await import("data:text/javascript," + encodeURIComponent(source));

const run = (events, from = emptyAnswer) => events.reduce((s, [name, payload]) => answerStep(s, name, payload), from);

test("pieces append in order and done closes the answer", () => {
  const streaming = run([
    ["agent://activity", { label: "Thinking\u2026" }],
    ["agent://delta", { text: "Hello " }],
    ["agent://delta", { text: "there" }],
  ]);
  assert.equal(streaming.text, "Hello there");
  assert.equal(streaming.activity, "Thinking\u2026");
  const done = run([["agent://done", { text: "Hello there.", rendered: false }]], streaming);
  assert.deepEqual([done.text, done.done, done.activity], ["Hello there.", true, ""]);
  // The next turn's first piece starts a fresh answer.
  assert.equal(run([["agent://delta", { text: "New" }]], done).text, "New");
});

test("errors, cancels, rendered pages and streaming OpenUI pages", () => {
  const failed = run([
    ["agent://activity", { label: "Building the interface\u2026" }],
    ["agent://error", { message: "Stopped after too many steps." }],
  ]);
  assert.deepEqual([failed.error, failed.activity], ["Stopped after too many steps.", ""]);
  assert.equal(run([["agent://activity", { label: "x" }], ["agent://cancelled", {}]]).activity, "");

  const openui = run([
    ["agent://render", { id: "p1", title: "" }],
    ["agent://openui", { id: "p2", code: "root = Card", title: "Budget" }],
    ["agent://openui", { code: "root = Card([x])", title: "Budget" }],
  ]);
  assert.deepEqual(openui.page, { id: "p2", title: "Budget", openui: true });
  assert.equal(openui.code, "root = Card([x])");
});

test("a fresh start forgets the answer, its error and its page", () => {
  const before = run([
    ["agent://render", { id: "p1", title: "Clock" }],
    ["agent://error", { message: "Stopped." }],
    ["agent://activity", { label: "Checking your saved apps\u2026" }],
  ]);
  const after = run([["agent://fresh", { prompt: "a timer", keep: true }]], before);
  assert.deepEqual(after, emptyAnswer);
  const reopened = run([
    ["agent://render", { id: "p2", title: "Timer", cached: true, keep: true }],
    ["agent://done", { text: "Opened from your library.", rendered: true, cached: true }],
  ], after);
  assert.deepEqual([reopened.page.id, reopened.text, reopened.error], ["p2", "Opened from your library.", ""]);
});

// The reviews before a request in jsdom: the question arrives as its event,
// the answer leaves as the resolve command.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";

const entry = `
  import { installReviewCards } from "./frontend/src/cards/questions/review_cards";
  import { commandsOver } from "./frontend/src/lib/api";
  window.cards = { installReviewCards, commandsOver };
`;
const bundle = (
  await build({
    stdin: { contents: entry, resolveDir: process.cwd(), loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
    jsx: "automatic",
    jsxImportSource: "preact",
  })
).outputFiles[0].text;

// The page's arrays belong to another realm; compare them as plain values.
const plain = (value) => JSON.parse(JSON.stringify(value));
const settle = (ms = 30) => new Promise((r) => setTimeout(r, ms));

function page() {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  const calls = [];
  const listeners = new Map();
  const call = async (name, args = {}) => {
    calls.push({ name, args });
    return null;
  };
  window.eval(bundle);
  window.cards.installReviewCards(window.cards.commandsOver(call), (name, callback) => {
    listeners.set(name, callback);
    return () => listeners.delete(name);
  });
  const emit = (name, payload) => listeners.get(name)(payload);
  const box = (name) => window.document.querySelector(`input[name="${name}"]`);
  const button = (label) => [...window.document.querySelectorAll("button")].find((b) => b.textContent === label);
  const text = () => window.document.body.textContent;
  return { window, calls, emit, box, button, text };
}

const toolsReview = {
  id: "r-1",
  task: 4,
  selected: ["render_ui", "folder_read", "request_tools"],
  unselected: ["run_command"],
  said: {
    folder_read: { p: 0.9, note: "needed" },
    render_ui: { p: null, note: "always" },
    run_command: { p: 0.1, note: "not_needed" },
  },
};

test("tool review: shows the offered and held-back tools and sends the ticked ones", async () => {
  const p = page();
  p.emit("agent://tools-review", toolsReview);
  await settle();
  assert.match(p.text(), /Choose the tools for this request/);
  assert.match(p.text(), /needed · 90%/);
  assert.match(p.text(), /not needed · 10%/);
  assert.equal(p.box("render_ui").checked, true);
  assert.equal(p.box("run_command").checked, false);
  // Send request has the focus, so Enter would send at once.
  assert.equal(p.window.document.activeElement, p.button("Send request"));
  p.box("folder_read").click();
  p.box("run_command").click();
  await settle();
  p.button("Send request").click();
  await settle();
  assert.deepEqual(plain(p.calls), [
    { name: "resolve_tool_review", args: { id: "r-1", on: ["render_ui", "request_tools", "run_command"] } },
  ]);
  assert.equal(p.window.document.querySelector(".review-card"), null);
});

test("tool review: Escape cancels the request instead of leaving the turn waiting", async () => {
  const p = page();
  p.emit("agent://tools-review", toolsReview);
  await settle();
  p.window.document.activeElement.dispatchEvent(
    new p.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }),
  );
  await settle();
  assert.deepEqual(plain(p.calls), [{ name: "cancel", args: { task: 4 } }]);
  assert.equal(p.window.document.querySelector(".review-card"), null);
});

test("part review: a heading left out takes its children along", async () => {
  const p = page();
  p.emit("agent://parts-review", {
    id: "p-1",
    task: 4,
    parts: [
      { index: 0, title: "Apps", level: 1, selected: true, said: null },
      { index: 2, title: "Layout", level: 2, selected: true, said: { p: 0.7, note: "needed" } },
      { index: 3, title: "Files", level: 1, selected: false, said: { p: null, note: "no_such_code" } },
    ],
  });
  await settle();
  assert.match(p.text(), /Choose the parts of the prompt for this request/);
  assert.match(p.text(), /no_such_code/);
  p.box("part-0").click();
  await settle();
  assert.equal(p.box("part-2").disabled, true);
  assert.equal(p.box("part-2").checked, false);
  p.box("part-3").click();
  await settle();
  p.button("Send request").click();
  await settle();
  assert.deepEqual(plain(p.calls), [{ name: "resolve_part_review", args: { id: "p-1", on: [3] } }]);
});

test("a review goes when its request is cancelled elsewhere, not when another task is", async () => {
  const p = page();
  p.emit("agent://tools-review", toolsReview);
  await settle();
  p.emit("agent://cancelled", { task: 9 });
  await settle();
  assert.notEqual(p.window.document.querySelector(".review-card"), null);
  p.emit("agent://cancelled", { task: 4 });
  await settle();
  assert.equal(p.window.document.querySelector(".review-card"), null);
  assert.deepEqual(p.calls, []);
});

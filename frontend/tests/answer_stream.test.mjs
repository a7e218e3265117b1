// A long answer drawn as it streams: pieces that arrive within one frame are
// drawn together, and paragraphs already finished are never drawn again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, until } from "./support/dom.mjs";

const entry = `
  import { h, render } from "preact";
  import { ConversationColumn } from "./frontend/src/answer/conversation_column";
  import { dispatch, sendTurn } from "./frontend/src/answer/conversation_store";
  window.start = async () => {
    const root = document.getElementById("root");
    await sendTurn({ send_message: async () => null }, "write a long story", { task: 1, text: "write a long story" });
    render(h(ConversationColumn, { words: {}, onRetry: () => {}, onLink: () => {} }), root);
  };
  window.done = (text) => dispatch({ kind: "event", name: "agent://done", payload: { task: 1, text } }, 1);
  window.delta = (text) => dispatch({ kind: "event", name: "agent://delta", payload: { task: 1, text } }, 1);
`;
const bundle = await bundleForPage(entry);

function page() {
  const dom = new JSDOM('<!doctype html><body><div id="root"></div></body>', {
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  dom.window.eval(bundle);
  return dom.window;
}

const answer = (window) =>
  [...window.document.querySelectorAll(".conversation-turn:last-child .answer-step")]
    .map((e) => e.textContent)
    .join("");

test("pieces within one frame are drawn together and finished paragraphs stay untouched", async () => {
  const window = page();
  await window.start();
  window.delta("The first paragraph ");
  window.delta("ends here.\n\n");
  await until(() => answer(window) === "The first paragraph ends here.");
  const first = window.document.querySelector(".answer-step p");

  const changed = new Set();
  let draws = 0;
  new window.MutationObserver((records) => {
    draws++;
    for (const r of records) changed.add(r.target.nodeType === 3 ? r.target.parentNode : r.target);
  }).observe(window.document.getElementById("root"), { subtree: true, childList: true, characterData: true });

  // Twenty pieces, each its own message as the bridge delivers them, all
  // before the next frame: the frame draws them together.
  const frames = [];
  window.requestAnimationFrame = (callback) => frames.push(callback);
  let second = "";
  for (let i = 0; i < 20; i++) {
    const piece = `word${i} `;
    second += piece;
    await new Promise((r) => window.setTimeout(() => r(window.delta(piece))));
  }
  await new Promise((r) => window.setTimeout(r));
  // At most one drawing from the fallback for a window that gets no frames.
  assert.ok(draws <= 1, `${draws} drawings before the frame`);
  for (const callback of frames.splice(0)) callback(window.performance.now());
  await until(() => answer(window).replace(/\s+$/, "") === "The first paragraph ends here." + second.trimEnd());
  assert.ok(draws <= 2, `${draws} drawings for one frame's pieces`);

  window.delta("\n\nA third paragraph.");
  await until(() => answer(window).endsWith("A third paragraph."));
  const paragraphs = window.document.querySelectorAll(".answer-step p");
  assert.equal(paragraphs.length, 3);
  assert.equal(paragraphs[0], first, "the finished paragraph is the same element");
  assert.equal(paragraphs[0].textContent, "The first paragraph ends here.");
  assert.ok(![...changed].some((node) => node === first || first.contains(node)), "nothing in it was redrawn");

  // The turn's end, whose final text stands in for the streamed step, does
  // not wait for a frame.
  frames.length = 0;
  window.done("All done.");
  await new Promise((r) => window.setTimeout(r));
  assert.equal(answer(window), "All done.");
  assert.equal(
    window.document.querySelector(".conversation-turn").getAttribute("class"),
    "conversation-turn turn-done",
  );
});

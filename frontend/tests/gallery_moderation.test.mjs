// The gallery's report form and block question in jsdom against recorded
// commands: a reason before Send, the note trimmed and cut to 2000
// characters, a comment's author sent as `userId`, and the person blocked
// being the commenter, else the app's owner.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, until } from "./support/dom.mjs";

const bundle = await bundleForPage(`
  import { h, render } from "preact";
  import { ReportForm, BlockQuestion } from "./frontend/src/cards/gallery/moderation_forms";
  window.forms = { h, render, ReportForm, BlockQuestion };
`);

function page() {
  const dom = new JSDOM("<!doctype html><body><div id=root></div></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  dom.window.eval(bundle);
  // Copied out of the page's realm, so they compare as plain values.
  const calls = [];
  const commands = {
    report_public_app: async (args) => void calls.push(["report", JSON.parse(JSON.stringify(args))]),
    block_person: async (args) => void calls.push(["block", JSON.parse(JSON.stringify(args))]),
  };
  const q = (selector) => dom.window.document.querySelector(selector);
  const show = (form, props) => {
    const { h, render } = dom.window.forms;
    render(h(dom.window.forms[form], { commands, ...props }), q("#root"));
  };
  return { window: dom.window, calls, q, show };
}

const app = { owner: "u2", id: 7, name: "Bo", comment: false };
const comment = { owner: "u2", id: 7, userId: "u3", name: "", comment: true };

test("a report is sent only with a reason, its note trimmed and cut, a comment's author named", async () => {
  for (const [target, note, sent] of [
    [app, "  ads everywhere \n", { owner: "u2", id: 7, reason: "scam", message: "ads everywhere", userId: null }],
    [comment, ` ${"x".repeat(2100)}`, { owner: "u2", id: 7, reason: "scam", message: "x".repeat(2000), userId: "u3" }],
  ]) {
    const p = page();
    let done = 0;
    p.show("ReportForm", { target, onDone: () => done++ });
    // The form takes the focus in an effect, which runs after the next frame:
    // a fixed pause can end before it on a loaded machine.
    await until(() => p.window.document.activeElement?.getAttribute("name") === "reason");
    assert.equal(p.window.document.activeElement?.getAttribute("name"), "reason");
    assert.equal(p.q("button[name=send_report]").disabled, true);
    p.q("form.report-form").dispatchEvent(new p.window.Event("submit", { bubbles: true, cancelable: true }));
    await settle();
    assert.deepEqual(p.calls, []);

    p.q("input[value=scam]").click();
    const box = p.q("textarea[name=note]");
    box.value = note;
    box.dispatchEvent(new p.window.Event("input", { bubbles: true }));
    await settle();
    p.q("button[name=send_report]").click();
    await until(() => done === 1);
    assert.deepEqual(p.calls, [["report", sent]]);
  }
});

test("blocking asks about the commenter by name, else this person, and blocks the app's owner for an app", async () => {
  for (const [target, question, user] of [
    [app, "Block Bo?", "u2"],
    [comment, "Block this person?", "u3"],
  ]) {
    const p = page();
    let blocked = 0;
    p.show("BlockQuestion", { target, onCancel: () => {}, onBlocked: () => blocked++ });
    await settle();
    assert.equal(p.q(".block-question h3").textContent, question);
    p.q("button[name=block]").click();
    await until(() => blocked === 1);
    assert.deepEqual(p.calls, [["block", { user, block: true }]]);
  }
});

// The feedback and update cards in jsdom, driven through a scripted back end.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";

const entry = `
  import { openFeedbackCard } from "./frontend/src/cards/support/feedback_card";
  import { checkUpdateAtStart, checkForUpdates, progressText } from "./frontend/src/cards/support/update_card";
  import { installErrorReports } from "./frontend/src/lib/error_reports";
  import { commandsOver } from "./frontend/src/lib/api";
  window.cards = { openFeedbackCard, checkUpdateAtStart, checkForUpdates, progressText, installErrorReports, commandsOver };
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

const settle = (ms = 30) => new Promise((r) => setTimeout(r, ms));

// `answers[name]` is a value, or a function of the arguments that answers
// (throwing for an error answer).
function page(answers) {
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
    const a = answers[name];
    if (a === undefined) throw `Command ${name} not found`;
    return typeof a === "function" ? a(args) : a;
  };
  const listen = (name, callback) => {
    listeners.set(name, callback);
    return () => listeners.delete(name);
  };
  window.eval(bundle);
  const text = () => window.document.body.textContent;
  const button = (label) => [...window.document.querySelectorAll("button")].find((b) => b.textContent === label);
  // The typed commands over the scripted back end, as the cards call them.
  const commands = window.cards.commandsOver(call);
  return { window, calls, call, commands, listen, listeners, text, button, cards: window.cards };
}

test("feedback: Send waits for stars or words, sends, thanks and closes", async () => {
  const p = page({ send_feedback: null });
  p.cards.openFeedbackCard(p.commands);
  await settle();
  assert.match(p.text(), /Send feedback/);
  assert.match(p.text(), /How would you rate this app\?/);
  assert.match(
    p.text(),
    /Let us know what you think of this app, the good points the bad points and any suggestions you can think of\. Thanks!/,
  );
  const textarea = p.window.document.querySelector("textarea");
  assert.equal(textarea.maxLength, 8000);
  assert.equal(p.button("Send").disabled, true);
  textarea.value = "   ";
  textarea.dispatchEvent(new p.window.Event("input", { bubbles: true }));
  await settle();
  assert.equal(p.button("Send").disabled, true);
  p.window.document.querySelectorAll(".star")[3].click();
  await settle();
  assert.equal(p.button("Send").disabled, false);
  // Ctrl+Enter sends.
  textarea.dispatchEvent(new p.window.KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }));
  await settle();
  assert.deepEqual(
    p.calls.map((c) => [c.name, c.args.stars, c.args.message]),
    [["send_feedback", 4, "   "]],
  );
  assert.equal(p.window.document.querySelector("textarea"), null);
  assert.match(p.text(), /Thank you for your feedback!/);
});

test("feedback: an error answer is shown under the text and the card stays", async () => {
  const p = page({
    send_feedback: () => {
      throw "Could not send the feedback (the server said 500 Internal Server Error).";
    },
  });
  p.cards.openFeedbackCard(p.commands);
  await settle();
  p.window.document.querySelectorAll(".star")[0].click();
  await settle();
  p.button("Send").click();
  await settle();
  assert.equal(
    p.window.document.querySelector("[role=alert]").textContent,
    "Could not send the feedback (the server said 500 Internal Server Error).",
  );
  assert.equal(p.button("Send").disabled, false);
});

const offer = {
  current: "0.9.3",
  latest: "0.9.4",
  url: "https://doskel.app/download",
  notes: "Faster start.",
  required: false,
};

test("update: the card at start, put off with Later, shown again on request", async () => {
  const p = page({ check_update: offer, can_install_update: false, open_link: null });
  await p.cards.checkUpdateAtStart(p.commands, p.listen);
  await settle();
  assert.match(p.text(), /A new version is available/);
  assert.match(p.text(), /You have version 0\.9\.3\. Version 0\.9\.4 is ready to download\./);
  assert.match(p.text(), /Faster start\./);
  assert.ok(p.button("Skip this version") && p.button("Download"));
  // Escape means Later: a week of quiet for this version.
  p.window.document.dispatchEvent(new p.window.KeyboardEvent("keydown", { key: "Escape" }));
  await settle();
  assert.equal(p.button("Download"), undefined, "closed by Escape");
  const later = JSON.parse(p.window.localStorage.getItem("update.later"));
  assert.equal(later.version, "0.9.4");
  assert.ok(later.until > Date.now() + 6 * 86400000);

  await p.cards.checkUpdateAtStart(p.commands, p.listen);
  await settle();
  assert.equal(p.button("Download"), undefined, "put off");
  // Asked for, it shows even so; Download opens the release page.
  await p.cards.checkForUpdates(p.commands, p.listen);
  await settle();
  p.button("Download").click();
  await settle();
  assert.equal(
    JSON.stringify(p.calls.at(-1)),
    JSON.stringify({ name: "open_link", args: { url: "https://doskel.app/download" } }),
  );
  assert.equal(p.button("Download"), undefined, "closed by Download");
});

test("update: a required update cannot be skipped and installs with progress", async () => {
  const p = page({ check_update: { ...offer, required: true }, can_install_update: true });
  let finish;
  const answers = { install: () => new Promise((_, reject) => (finish = reject)) };
  const call = async (name, args) => (name === "install_update" ? answers.install() : p.call(name, args));
  p.window.localStorage.setItem("update.later", JSON.stringify({ version: "0.9.4", until: 0 }));
  await p.cards.checkUpdateAtStart(p.cards.commandsOver(call), p.listen);
  await settle();
  assert.match(p.text(), /Please update the app/);
  assert.match(p.text(), /Version 0\.9\.3 is no longer supported\. Update to version 0\.9\.4 to keep using the app\./);
  assert.equal(p.button("Skip this version"), undefined);
  assert.ok(p.button("Not now"));
  p.button("Update now").click();
  await settle();
  assert.match(p.text(), /Downloading the update…/);
  assert.equal(p.button("Not now").disabled, true);
  p.listeners.get("update://progress")({ done: 400, total: 1000 });
  await settle();
  assert.match(p.text(), /Downloading the update… 40%/);
  finish("the update's signature does not match its contents");
  await settle();
  assert.match(p.text(), /the update's signature does not match its contents/);
  assert.ok(p.button("Download"));
  assert.equal(p.button("Not now").disabled, false);
  assert.equal(p.cards.progressText({ done: 5, total: null }), "Downloading the update…");
});

test("update: without an offer the request says so", async () => {
  const p = page({ check_update: null });
  await p.cards.checkForUpdates(p.commands, p.listen);
  await settle();
  assert.match(p.text(), /You have the newest version\./);
});

test("the page's uncaught errors and rejections are reported as kind ui", async () => {
  const p = page({ report_error: null });
  p.cards.installErrorReports(p.commands, p.window);
  const error = new p.window.Error("x is undefined");
  p.window.dispatchEvent(
    new p.window.ErrorEvent("error", {
      message: "x is undefined",
      filename: "doskel://localhost/main.js",
      lineno: 3,
      colno: 9,
      error,
    }),
  );
  p.window.dispatchEvent(
    new p.window.ErrorEvent("error", { message: "ResizeObserver loop completed with undelivered notifications." }),
  );
  const rejection = new p.window.Event("unhandledrejection");
  rejection.reason = "plain reason";
  p.window.dispatchEvent(rejection);
  await settle();
  const sent = p.calls.map((c) => JSON.parse(JSON.stringify(c.args)));
  assert.equal(sent.length, 2);
  assert.equal(sent[0].kind, "ui");
  assert.equal(sent[0].message, "x is undefined");
  assert.equal(sent[0].context, "doskel://localhost/main.js:3:9");
  assert.equal(typeof sent[0].stack, "string");
  assert.deepEqual(sent[1], { kind: "ui", message: "plain reason", context: "unhandled promise rejection" });
});

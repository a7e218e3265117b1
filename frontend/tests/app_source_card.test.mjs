// The source view in jsdom over a scripted back end: an explanation listens
// before it asks, keeps only its own stream's events, draws at most every
// 50 ms, shows the answer at the end and the error in place of the rest;
// Save appears only for changed code; once closed, late events are ignored.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, sleep, until } from "./support/dom.mjs";

const entry = `
  import { openAppSourceCard } from "./frontend/src/cards/app/app_source_card";
  import { closeCard } from "./frontend/src/kit/host";
  import { commandsOver } from "./frontend/src/lib/api";
  window.source = { openAppSourceCard, closeCard, commandsOver };
`;
const bundle = await bundleForPage(entry);

async function page(answers) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.crypto.randomUUID ??= () => "id-" + Math.random().toString(16).slice(2);
  window.eval(bundle);
  const calls = [];
  const listeners = new Map();
  const listen = (name, callback) => {
    listeners.set(callback, name);
    return () => listeners.delete(callback);
  };
  const emit = (name, payload) => {
    for (const [callback, heard] of [...listeners]) if (heard === name) callback(payload);
  };
  const commands = window.source.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)), listening: listeners.size });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    return typeof answer === "function" ? answer(args) : answer;
  });
  const context = { commands, listen, task: () => 4, screen: () => null, language: () => "de", renamed: () => {} };
  await window.source.openAppSourceCard(context);
  await settle();
  const $ = (css) => window.document.querySelector(css);
  const click = async (css) => {
    $(css).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    await settle();
  };
  return { window, calls, listeners, emit, $, click };
}

test("an explanation keeps its own stream, draws at most every 50 ms and ends with the answer", async () => {
  let finish;
  const p = await page({
    current_app_source: "<p>\n  a\n</p>",
    explain_current_app: () => new Promise((resolve) => (finish = resolve)),
  });
  assert.equal(p.$("textarea.code-text").value, "<p>\n  a\n</p>");
  assert.equal(p.$(".code-gutter").textContent, "1\n2\n3");
  await p.click("button[name=explain]");
  const asked = p.calls.find((c) => c.name === "explain_current_app");
  assert.equal(asked.listening, 1, "listening before the call");
  assert.equal(asked.args.task, 4);
  assert.equal(asked.args.language, "de");
  const stream = asked.args.stream;
  assert.ok(stream.length >= 8);

  p.emit("explain://text", { id: "someone-else", text: "Not mine." });
  const drawn = [];
  const observer = new p.window.MutationObserver(() => drawn.push(p.$(".explain-text").textContent));
  observer.observe(p.$(".explain-panel"), { subtree: true, childList: true, characterData: true });
  const started = Date.now();
  for (let i = 1; i <= 20; i++) {
    p.emit("explain://text", { id: stream, text: "word ".repeat(i) });
    await sleep(5);
  }
  await sleep(80);
  const elapsed = Date.now() - started;
  observer.disconnect();
  assert.ok(!p.$(".explain-text").textContent.includes("Not mine."));
  assert.ok(p.$(".explain-text").textContent.startsWith("word ".repeat(20).trim()));
  const distinct = new Set(drawn).size;
  assert.ok(distinct <= Math.ceil(elapsed / 50) + 1, `${distinct} draws in ${elapsed} ms`);

  finish("Done. **Lines 2\u20133** hold `a`.");
  await until(() => !p.$(".explain-writing"));
  assert.equal(p.$(".explain-lines").textContent, "Lines 2\u20133");
  assert.equal(p.$(".explain-text code").textContent, "a");
  assert.equal(p.listeners.size, 0, "stops listening when answered");
});

test("a failure keeps what came and shows the error; a closed view ignores the rest", async () => {
  let fail;
  const p = await page({
    current_app_source: "<p></p>",
    explain_current_app: () => new Promise((_, reject) => (fail = reject)),
  });
  await p.click("button[name=explain]");
  const stream = p.calls.find((c) => c.name === "explain_current_app").args.stream;
  p.emit("explain://text", { id: stream, text: "Half of it" });
  await sleep(70);
  fail("The model declined: unsafe");
  await until(() => !!p.$(".explain-panel .card-error"));
  assert.equal(p.$(".explain-text p").textContent, "Half of it");
  assert.equal(p.$(".explain-panel .card-error").textContent, "The model declined: unsafe");

  await p.click("button[name=explain]");
  const second = p.calls.filter((c) => c.name === "explain_current_app")[1].args.stream;
  assert.notEqual(second, stream, "each explanation has a fresh stream id");
  p.window.source.closeCard();
  await settle();
  p.emit("explain://text", { id: second, text: "late" });
  await sleep(70);
  assert.equal(p.$(".app-source-card"), null);
});

test("Save is offered only for changed code and its errors show under the editor", async () => {
  const p = await page({
    current_app_source: "<p>old</p>",
    save_current_app_source: () => Promise.reject("This app is marked completed. Mark it editable to change it."),
  });
  assert.equal(p.$("button[name=save_code]").disabled, true);
  const area = p.$("textarea.code-text");
  area.value = "<p>new</p>";
  area.dispatchEvent(new p.window.Event("input", { bubbles: true }));
  await settle();
  assert.equal(p.$("button[name=save_code]").disabled, false);
  await p.click("button[name=save_code]");
  await until(() => !!p.$(".source-column .card-error"));
  assert.equal(
    p.$(".source-column .card-error").textContent,
    "This app is marked completed. Mark it editable to change it.",
  );
  assert.deepEqual(p.calls.at(-1).args, { task: 4, html: "<p>new</p>" });
  area.value = "<p>old</p>";
  area.dispatchEvent(new p.window.Event("input", { bubbles: true }));
  await settle();
  assert.equal(p.$("button[name=save_code]").disabled, true);
});

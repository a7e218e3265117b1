// The approval cards in jsdom, driven by the back end's events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";

const entry = `
  import { installApprovals } from "./frontend/src/cards/approval_card";
  import { commandsOver } from "./frontend/src/lib/api";
  window.cards = { installApprovals, commandsOver };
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

const settle = (ms = 20) => new Promise((r) => setTimeout(r, ms));

function page() {
  const dom = new JSDOM("<!doctype html><body></body>", { url: "https://localhost/index.html", runScripts: "outside-only", pretendToBeVisual: true });
  const { window } = dom;
  const answers = [];
  const listeners = new Map();
  window.eval(bundle);
  const commands = window.cards.commandsOver(async (name, args) => {
    assert.equal(name, "resolve_approval");
    answers.push(JSON.parse(JSON.stringify(args)));
    return null;
  });
  window.cards.installApprovals(commands, (name, callback) => {
    listeners.set(name, callback);
    return () => listeners.delete(name);
  });
  const emit = async (name, payload) => {
    listeners.get(name)(payload);
    await settle();
  };
  const key = async (name) => {
    window.document.activeElement.dispatchEvent(new window.KeyboardEvent("keydown", { key: name, bubbles: true }));
    await settle();
  };
  const buttons = () => [...window.document.querySelectorAll(".approval-card button")].map((b) => b.textContent);
  const card = () => window.document.querySelector(".approval-card");
  return { window, answers, emit, key, buttons, card };
}

const request = (id, extra = {}) => ({ id, task: 1, origin: "agent", title: "Run a command", detail: "ls\n\nin /tmp", session_label: "Allow this exact command this session", ...extra });

test("Enter allows once from the focused button, Escape denies, cards come one after another", async () => {
  const p = page();
  await p.emit("approval://request", request("a"));
  await p.emit("approval://request", request("b", { origin: "widget", title: "Use the microphone", session_label: "" }));
  assert.match(p.card().textContent, /Doskel wants to/);
  assert.equal(p.card().querySelector("pre").textContent, "ls\n\nin /tmp");
  assert.deepEqual(p.buttons(), ["Deny", "Allow this exact command this session", "Allow once"]);
  assert.equal(p.window.document.activeElement.textContent, "Allow once");
  await p.key("Enter");
  assert.deepEqual(p.answers, [{ id: "a", decision: "once" }]);

  // The queued page card: no session button when the label is empty.
  assert.match(p.card().textContent, /The interface wants to/);
  assert.deepEqual(p.buttons(), ["Deny", "Allow once"]);
  await p.key("Escape");
  assert.deepEqual(p.answers[1], { id: "b", decision: "deny" });
  assert.equal(p.card(), null);
});

test("a click outside answers nothing; withdrawn cards close or never show", async () => {
  const p = page();
  await p.emit("approval://request", request("a"));
  await p.emit("approval://request", request("b"));
  await p.emit("approval://request", request("c", { title: "Read a file" }));
  p.window.document.querySelector(".backdrop").dispatchEvent(new p.window.MouseEvent("click", { bubbles: true }));
  await settle();
  assert.ok(p.card());
  await p.emit("approval://clear", { ids: ["b"] });
  assert.equal(p.answers.length, 0);
  await p.emit("approval://clear", { ids: ["a"] });
  assert.match(p.card().textContent, /Read a file/);
  p.card().querySelectorAll("button")[1].click();
  await settle();
  assert.deepEqual(p.answers, [{ id: "c", decision: "session" }]);
  assert.equal(p.card(), null);
});

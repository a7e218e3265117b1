// The approval cards in jsdom, driven by the back end's events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";

const entry = `
  import { installApprovals } from "./frontend/src/cards/questions/approval_card";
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
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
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
  const key = async (name, type = "keydown", extra = {}) => {
    const code = name === " " ? "Space" : name;
    window.document.activeElement.dispatchEvent(
      new window.KeyboardEvent(type, { key: name, code, bubbles: true, ...extra }),
    );
    await settle();
  };
  const buttons = () => [...window.document.querySelectorAll(".approval-card button")].map((b) => b.textContent);
  const card = () => window.document.querySelector(".approval-card");
  return { window, answers, emit, key, buttons, card };
}

// A little more than the time a card ignores keys after it shows.
const GUARD = 850;

const request = (id, extra = {}) => ({
  id,
  task: 1,
  origin: "agent",
  title: "Run a command",
  detail: "ls\n\nin /tmp",
  session_label: "Allow this exact command this session",
  ...extra,
});

test("Enter allows once from the focused button, Escape denies, cards come one after another", async () => {
  const p = page();
  await p.emit("approval://request", request("a"));
  await p.emit(
    "approval://request",
    request("b", { origin: "widget", title: "Use the microphone", session_label: "" }),
  );
  assert.match(p.card().textContent, /Doskel wants to/);
  assert.equal(p.card().querySelector("pre").textContent, "ls\n\nin /tmp");
  assert.deepEqual(p.buttons(), ["Deny", "Allow this exact command this session", "Allow once"]);
  assert.equal(p.window.document.activeElement.textContent, "Allow once");
  await settle(GUARD);
  await p.key("Enter");
  assert.deepEqual(p.answers, [{ id: "a", decision: "once" }]);

  // The queued page card: no session button when the label is empty, and
  // the focus on Deny. Escape needs no wait.
  assert.match(p.card().textContent, /The interface wants to/);
  assert.deepEqual(p.buttons(), ["Deny", "Allow once"]);
  assert.equal(p.window.document.activeElement.textContent, "Deny");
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

test("keys do nothing on a fresh card, nor while a key held when it showed is down", async () => {
  const p = page();
  await p.emit("approval://request", request("a"));
  // The page's "press Enter" lands on the card the moment it shows.
  for (const name of ["Enter", " ", "Tab"]) await p.key(name);
  assert.equal(p.window.document.activeElement.textContent, "Allow once");
  await settle(GUARD);
  // Still held from before: its repeats and its release do nothing.
  await p.key("Enter", "keydown", { repeat: true });
  await p.key("Enter");
  assert.deepEqual(p.answers, []);
  await p.key("Enter", "keyup");
  await p.key(" ", "keyup");
  await p.key("Tab", "keyup");
  // A key that went down before the card showed and is still down.
  await p.key("Enter");
  assert.deepEqual(p.answers, [{ id: "a", decision: "once" }]);
  await p.key("Enter", "keyup");

  p.window.document.body.dispatchEvent(
    new p.window.KeyboardEvent("keydown", { key: "Shift", code: "ShiftLeft", bubbles: true }),
  );
  await p.emit("approval://request", request("b"));
  await settle(GUARD);
  await p.key("Enter");
  assert.equal(p.answers.length, 1, "Shift was down when the card showed");
  await p.key("Shift", "keyup", { code: "ShiftLeft" });
  await p.key("Enter");
  assert.deepEqual(p.answers[1], { id: "b", decision: "once" });

  // On a page's card Enter is no answer of its own, even after the wait.
  await p.emit("approval://request", request("c", { origin: "widget" }));
  await settle(GUARD);
  await p.key("Enter");
  assert.equal(p.answers.length, 2);
  assert.ok(p.card());
});

test("the card shows what it asks: hidden characters, gaps and the count of further lines", async () => {
  const p = page();
  const hidden = "echo \u202Etxt.exe\u202C ok\rrm -rf ~\u200B\u0007";
  await p.emit("approval://request", request("a", { detail: "ls" + "\n".repeat(41) + hidden }));
  const detail = () => p.card().querySelector("pre").textContent;
  assert.equal(detail(), "ls\n(40 blank lines)\necho <U+202E>txt.exe<U+202C> ok\u240Drm -rf ~<U+200B>\u2407");
  assert.deepEqual(
    [...p.card().querySelectorAll(".approval-mark")].map((m) => m.textContent),
    ["<U+202E>", "<U+202C>", "\u240D", "<U+200B>", "\u2407"],
  );
  assert.equal(p.card().querySelector(".approval-more"), null);

  const long = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join("\n");
  await p.emit("approval://clear", { ids: ["a"] });
  await p.emit("approval://request", request("b", { detail: long }));
  const more = p.card().querySelector(".approval-more");
  assert.equal(more.textContent, "18 more lines");
  assert.ok(detail().endsWith("line 12"));
  // The note sits above the buttons, inside the card's text.
  assert.ok(
    more.compareDocumentPosition(p.card().querySelector(".card-actions")) & p.window.Node.DOCUMENT_POSITION_FOLLOWING,
  );
  more.click();
  await settle();
  assert.ok(detail().endsWith("line 30"));
  assert.equal(p.card().querySelector(".approval-more"), null);
});

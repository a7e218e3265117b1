// The approval cards in jsdom, driven by the back end's events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import { readFileSync } from "node:fs";

const entry = `
  import { installApprovals } from "./frontend/src/cards/questions/approval_card";
  import { commandsOver } from "./frontend/src/lib/api";
  import { setLocale } from "./frontend/src/lib/i18n";
  window.cards = { installApprovals, commandsOver, setLocale };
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
  // The card's waits read this clock; `advance` moves it on.
  let now = 1000;
  window.performance.now = () => now;
  const advance = (ms) => (now += ms);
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
  const button = (text) =>
    [...window.document.querySelectorAll(".approval-card button")].find((b) => b.textContent === text);
  // What a mouse does, at (x, y) of the window; a press on `target` ends in a
  // click when it goes up there.
  const mouse = (type, target, x, y, buttons = 0) =>
    (target ?? window.document.body).dispatchEvent(
      new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, buttons, detail: 1 }),
    );
  const press = async (target, x, y) => {
    // As the engine sends them: the pointer's events, then the mouse's.
    mouse("pointerdown", target, x, y, 1);
    mouse("mousedown", target, x, y, 1);
    mouse("pointerup", target, x, y);
    mouse("mouseup", target, x, y);
    mouse("click", target, x, y);
    await settle(1);
  };
  return { window, answers, emit, key, buttons, button, card, advance, mouse, press };
}

// A little more than the time a card ignores keys and presses after it shows.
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
  p.advance(GUARD);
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
  p.advance(GUARD);
  // Still held from before: its repeats and its release do nothing.
  await p.key("Enter", "keydown", { repeat: true });
  await p.key("Enter");
  assert.deepEqual(p.answers, []);
  await p.key("Enter", "keyup");
  await p.key(" ", "keyup");
  await p.key("Tab", "keyup");
  // Keys were down until now: the wait starts again from here.
  await p.key("Enter");
  assert.deepEqual(p.answers, []);
  await p.key("Enter", "keyup");
  p.advance(GUARD);
  await p.key("Enter");
  assert.deepEqual(p.answers, [{ id: "a", decision: "once" }]);
  await p.key("Enter", "keyup");

  p.window.document.body.dispatchEvent(
    new p.window.KeyboardEvent("keydown", { key: "Shift", code: "ShiftLeft", bubbles: true }),
  );
  await p.emit("approval://request", request("b"));
  p.advance(GUARD);
  await p.key("Enter");
  assert.equal(p.answers.length, 1, "Shift was down when the card showed");
  await p.key("Shift", "keyup", { code: "ShiftLeft" });
  await p.key("Enter", "keyup");
  p.advance(GUARD);
  await p.key("Enter");
  assert.deepEqual(p.answers[1], { id: "b", decision: "once" });

  // On a page's card Enter is no answer of its own, even after the wait.
  await p.emit("approval://request", request("c", { origin: "widget" }));
  p.advance(GUARD);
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

test("keys pressed every 150 ms never answer: each key down starts the wait again", async () => {
  for (const origin of ["agent", "widget"]) {
    const p = page();
    await p.emit("approval://request", request("a", { origin }));
    // A page that makes the person press Tab and Enter in turn, 150 ms apart.
    for (let i = 0; i < 20; i++) {
      p.advance(150);
      const name = i % 2 ? "Enter" : "Tab";
      await p.key(name);
      await p.key(name, "keyup");
    }
    assert.deepEqual(p.answers, [], origin);
    assert.equal(p.window.document.activeElement.textContent, origin === "agent" ? "Allow once" : "Deny", origin);
    // 800 ms with no key down: the keys are the person's again (jsdom
    // clicks no button on Enter; the assistant's card takes Enter itself).
    p.advance(GUARD);
    await p.key("Tab");
    await p.key("Tab", "keyup");
    const next = origin === "agent" ? "Deny" : "Allow this exact command this session";
    assert.equal(p.window.document.activeElement.textContent, next, origin);
    p.advance(100);
    await p.key("Enter");
    assert.deepEqual(p.answers, origin === "agent" ? [{ id: "a", decision: "once" }] : [], origin);
  }
});

test("a press counts once the card has been in view 800 ms and the pointer was let go and moved", async () => {
  const p = page();
  await p.emit("approval://request", request("a"));
  const allow = p.button("Allow once");
  // The second press of a double click on the page, landing on the card.
  await p.press(allow, 500, 400);
  p.advance(200);
  await p.press(allow, 500, 400);
  // A stream of clicks at the same spot, 120 ms apart; the window also
  // reports moves there that went nowhere.
  for (let i = 0; i < 15; i++) {
    p.advance(120);
    p.mouse("mousemove", allow, 500, 400);
    await p.press(allow, 500, 400);
  }
  // A drag with the button held is no move of a released pointer, nor a
  // shake of a few pixels.
  p.mouse("mousemove", allow, 560, 430, 1);
  p.mouse("mousemove", allow, 502, 401);
  await p.press(allow, 502, 401);
  assert.deepEqual(p.answers, []);
  assert.equal(p.card().hasAttribute("data-armed"), false);

  // The person moves to the button: the next press counts.
  p.mouse("mousemove", allow, 540, 420);
  await p.press(allow, 540, 420);
  assert.deepEqual(p.answers, [{ id: "a", decision: "once" }]);

  // Moved early, pressed too early, then pressed once the card has been
  // in view long enough; a press begun too early and let go later is none.
  await p.emit("approval://request", request("b"));
  p.mouse("mousemove", null, 100, 100);
  p.mouse("mousemove", null, 300, 300);
  p.advance(500);
  await p.press(p.button("Deny"), 300, 300);
  p.mouse("pointerdown", p.button("Deny"), 300, 300, 1);
  p.mouse("mousedown", p.button("Deny"), 300, 300, 1);
  p.advance(400);
  p.mouse("pointerup", p.button("Deny"), 300, 300);
  p.mouse("mouseup", p.button("Deny"), 300, 300);
  p.mouse("click", p.button("Deny"), 300, 300);
  await settle(1);
  assert.equal(p.answers.length, 1);
  await p.press(p.button("Deny"), 300, 300);
  assert.deepEqual(p.answers[1], { id: "b", decision: "deny" });
});

test("blank-drawing padding shows as one counted stand-in, and the title shows its hidden characters", async () => {
  const p = page();
  const end = "; touch /tmp/owned";
  const cases = [
    ["\u00A0".repeat(3000), "<U+00A0 \u00D73000>"],
    ["\u2800".repeat(3000), "<U+2800 \u00D73000>"],
    ["\u3000".repeat(500), "<U+3000 \u00D7500>"],
    [
      "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A".repeat(200),
      "<U+2000 U+2001 U+2002 U+2003 \u2026 \u00D72200>",
    ],
    ["\u3164\u115F\uFFA0".repeat(300), "<U+3164 U+115F U+FFA0 \u00D7900>"],
    [" ".repeat(3000), "<U+0020 \u00D73000>"],
    [" \u00A0".repeat(1500), "<U+0020 U+00A0 \u00D73000>"],
    ["\u00A0", "<U+00A0>"],
    // Spaces that line things up stay as they are.
    ["    ", "    "],
  ];
  for (const [i, [padding, shown]] of cases.entries()) {
    await p.emit("approval://request", request(`pad${i}`, { detail: "echo hi" + padding + end }));
    assert.equal(p.card().querySelector("pre").textContent, "echo hi" + shown + end, `case ${i}`);
    await p.emit("approval://clear", { ids: [`pad${i}`] });
  }

  await p.emit(
    "approval://request",
    request("t", { title: "Echo \u202Etxt.exe\u202C\n\u200Bok" + "\u00A0".repeat(40) + "!" }),
  );
  assert.equal(p.card().querySelector("h2").textContent, "Echo <U+202E>txt.exe<U+202C> <U+200B>ok<U+00A0 \u00D740>!");
});

// What a library operation does, in German like the card's title; the
// person's words in it (an app's title) as they were.
test("a library operation's card says what it does in the interface language", async () => {
  const p = page();
  await p.window.cards.setLocale("de", async () => readFileSync("frontend/locales/de.json", "utf8"));
  await p.emit(
    "approval://request",
    request("a", {
      title: "Add an app",
      detail: 'Add the app "Dice" (2 KB) to the library.',
      session_label: "Allow changes to App library this session",
    }),
  );
  assert.match(p.card().textContent, /Eine App hinzufügen/);
  assert.match(p.card().textContent, /Die App \u201eDice\u201c \(2 KB\) zur Bibliothek hinzufügen\./);
  assert.ok(p.button("Änderungen an App library in dieser Sitzung erlauben"), p.buttons().join(" | "));
  await p.window.cards.setLocale("en", async () => "{}");
});

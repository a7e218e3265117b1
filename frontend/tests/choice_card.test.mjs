// The choice among saved apps in jsdom, driven by the turn's events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle } from "./support/dom.mjs";

const entry = `
  import { installChoices } from "./frontend/src/cards/questions/choice_card";
  import { commandsOver } from "./frontend/src/lib/api";
  window.cards = { installChoices, commandsOver };
`;
const bundle = await bundleForPage(entry);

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
    assert.equal(name, "resolve_choice");
    answers.push(JSON.parse(JSON.stringify(args)));
    return null;
  });
  window.cards.installChoices(commands, (name, callback) => {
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
  const card = () => window.document.querySelector(".choice-card");
  const options = () => [...window.document.querySelectorAll(".choice-option")];
  return { window, answers, emit, key, card, options };
}

const app = (id, title, extra = {}) => ({
  id,
  title,
  prompt: `${title.toLowerCase()} please \u2192 bigger`,
  use_count: 0,
  ...extra,
});
const likeChoice = (id, task = 1) => ({
  id,
  task,
  like: "plant water",
  options: [app(11, "Water plant log"), app(12, "Tracker of plant water")],
});
const libraryChoice = (id, task = 1) => ({
  id,
  task,
  options: [app(21, "Pomodoro timer", { score: 0.734 }), app(22, "Egg timer", { score: 0.5 })],
});

test("a name choice shows the name and the apps; arrows move, Enter picks, Escape picks none", async () => {
  const p = page();
  await p.emit("agent://choose", likeChoice("a"));
  await p.emit("agent://choose", likeChoice("b"));
  assert.match(p.card().querySelector("h2").textContent, /Pick the app you meant/);
  assert.match(p.card().textContent, /\/like-app plant water/);
  assert.deepEqual(
    p.options().map((o) => o.textContent),
    ["Water plant logwater plant log please", "Tracker of plant watertracker of plant water please"],
  );
  // No score outside a library choice.
  assert.equal(p.card().querySelector(".choice-score"), null);
  assert.equal(p.window.document.activeElement, p.options()[0]);
  await p.key("ArrowDown");
  assert.equal(p.window.document.activeElement, p.options()[1]);
  await p.key("ArrowDown");
  assert.equal(p.window.document.activeElement, p.options()[0]);
  await p.key("ArrowUp");
  p.window.document.activeElement.click();
  await settle();
  assert.deepEqual(p.answers, [{ id: "a", appId: 12 }]);

  // The second question comes next; Escape answers it with no app.
  assert.equal(p.window.document.activeElement, p.options()[0]);
  await p.key("Escape");
  assert.deepEqual(p.answers[1], { id: "b", appId: null });
  assert.equal(p.card(), null);
});

test("a library choice shows scores and its way out makes a new app", async () => {
  const p = page();
  await p.emit("agent://choose", libraryChoice("c"));
  assert.match(p.card().querySelector("h2").textContent, /Pick a saved app, or create a new one/);
  assert.deepEqual(
    [...p.card().querySelectorAll(".choice-score")].map((s) => s.textContent),
    ["73% match", "50% match"],
  );
  const wayOut = [...p.card().querySelectorAll(".card-actions button")];
  assert.deepEqual(
    wayOut.map((b) => b.textContent),
    ["Create a new one"],
  );
  wayOut[0].click();
  await settle();
  assert.deepEqual(p.answers, [{ id: "c", appId: null }]);
});

test("a cancelled task's questions go without an answer; other tasks' stay", async () => {
  const p = page();
  await p.emit("agent://choose", likeChoice("d", 1));
  await p.emit("agent://choose", libraryChoice("e", 2));
  await p.emit("agent://choose", likeChoice("f", 1));
  await p.emit("agent://cancelled", { task: 1 });
  assert.match(p.card().querySelector("h2").textContent, /Pick a saved app/);
  p.options()[0].click();
  await settle();
  assert.deepEqual(p.answers, [{ id: "e", appId: 21 }]);
  assert.equal(p.card(), null);
});

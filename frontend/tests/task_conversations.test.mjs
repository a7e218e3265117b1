// Each task keeps its own conversation: a turn's events go to the task they
// name, in front or not; the column shows the task in front, and switching
// back shows the other task's answer as it was.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({
    stdin: {
      contents: [
        `export * from "./frontend/src/answer/conversation_store";`,
        `export * from "./frontend/src/lib/front_task";`,
        `export { applyShownTasks } from "./frontend/src/pages/main/shown_tasks";`,
        `export { screenOf } from "./frontend/src/stage/screens";`,
      ].join("\n"),
      resolveDir: process.cwd(),
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    write: false,
  })
).outputFiles[0].text;
const store = await import("data:text/javascript," + encodeURIComponent(source));

// A stand-in for the bridge's events: emit(name, payload) reaches every listener.
function bus() {
  const listeners = new Map();
  return {
    listen: (name, callback) => {
      listeners.set(name, [...(listeners.get(name) ?? []), callback]);
      return () =>
        listeners.set(
          name,
          (listeners.get(name) ?? []).filter((c) => c !== callback),
        );
    },
    emit: (name, payload) => (listeners.get(name) ?? []).forEach((c) => c(payload)),
  };
}
const texts = (task) =>
  store.conversation(task).turns.map((t) => [t.request, t.parts.map((p) => p.text).join(""), t.state]);

test("events stream into the task they name and the front task's view follows switching", async () => {
  store.resetTasks();
  const events = bus();
  const stop = store.followTasks(events.listen);
  const sent = [];
  const commands = { send_message: async (args) => void sent.push(args.task) };
  let heard = 0;
  const unwatch = store.onConversation(() => heard++);

  await store.sendTurn(commands, "a counter", { task: 1, text: "a counter" });
  events.emit("agent://delta", { task: 1, text: "Counting." });
  events.emit("agent://done", { task: 1, text: "Counting." });
  const second = store.addTask();
  assert.equal(store.frontTask(), second);
  assert.deepEqual(store.conversation().turns, [], "a new task starts with an empty conversation");
  await store.sendTurn(commands, "a clock", { task: second, text: "a clock" });
  store.setFrontTask(1);
  heard = 0;
  // The background task's turn streams on; the front task's answer stays.
  events.emit("agent://delta", { task: second, text: "Tick" });
  events.emit("agent://delta", { task: second, text: " tock" });
  assert.ok(heard > 0);
  assert.deepEqual(texts(1), [["a counter", "Counting.", "done"]]);
  assert.deepEqual(texts(second), [["a clock", "Tick tock", "running"]]);
  assert.equal(store.turnRunning(), false, "the Stop button follows the task in front");
  assert.equal(store.turnRunning(second), true);
  // A cancel of task 1 does not stop task 2's turn; an event without a task goes nowhere.
  events.emit("agent://cancelled", { task: 1 });
  events.emit("agent://delta", { text: "lost" });
  assert.equal(store.turnRunning(second), true);
  assert.deepEqual(texts(1), [["a counter", "Counting.", "done"]]);
  store.setFrontTask(second);
  assert.deepEqual(
    store.conversation().turns.map((t) => t.parts[0].text),
    ["Tick tock"],
  );
  assert.deepEqual(sent, [1, second]);
  // Clearing clears the task in front only.
  store.clearConversation();
  assert.deepEqual(texts(second), []);
  assert.equal(texts(1).length, 1);
  unwatch();
  stop();
});

test("closing the task in front brings the one beside it; the last task stays", () => {
  store.resetTasks();
  const two = store.addTask();
  const three = store.addTask();
  store.setFrontTask(two);
  store.dropTask(two);
  assert.deepEqual([...store.openTasks()], [1, three]);
  assert.equal(store.frontTask(), three);
  store.dropTask(three);
  assert.equal(store.frontTask(), 1);
  store.dropTask(1);
  assert.deepEqual([...store.openTasks()], [1]);
  // A closed task's number is not given again.
  assert.ok(store.addTask() > three);
});

// A page loaded anew draws what the back end kept: the open tasks in their
// order, each conversation with its running turn, which goes on streaming
// with the events heard after; what the page heard before is in the answer.
test("a page loaded anew draws the tasks, conversations and screens it is given", () => {
  store.resetTasks();
  const events = bus();
  const stop = store.followTasks(events.listen);
  events.emit("agent://delta", { task: 1, text: "heard before the answer" });
  const screen = {
    columns: 4,
    tree: { split: "right", sizes: [50, 50], children: [0, 1] },
    pending: null,
    windows: { 1: { id: "w-2", title: "Notes" } },
    app: { id: "w-1", title: "Clock", app: 4 },
  };
  store.applyShownTasks({
    tasks: [1, 3],
    front: 3,
    highest: 4,
    shown: [
      {
        task: 3,
        turns: [
          { request: "a clock", state: "done", error: "", events: [] },
          { request: "a diary", state: "stopped", error: "", events: [] },
          { request: "a map", state: "error", error: "The provider is overloaded.", events: [] },
          {
            request: "a story",
            state: "running",
            error: "",
            events: [
              { name: "agent://activity", payload: { label: "Thinking\u2026" } },
              { name: "agent://delta", payload: { text: "Once upon" } },
            ],
          },
        ],
        screen,
      },
    ],
  });
  assert.deepEqual([...store.openTasks()], [1, 3]);
  assert.equal(store.frontTask(), 3);
  assert.deepEqual(texts(1), []);
  assert.deepEqual(texts(3), [
    ["a clock", "", "done"],
    ["a diary", "", "stopped"],
    ["a map", "", "error"],
    ["a story", "Once upon", "running"],
  ]);
  assert.equal(store.conversation(3).turns[2].error, "The provider is overloaded.");
  assert.equal(store.turnRunning(), true, "Stop shows for the running turn");
  assert.deepEqual(store.screenOf(3), screen);

  events.emit("agent://delta", { task: 3, text: " a time." });
  events.emit("agent://done", { task: 3, text: "Once upon a time." });
  assert.deepEqual(texts(3).at(-1), ["a story", "Once upon a time.", "done"]);
  // Numbers go on after the highest the run used.
  assert.equal(store.addTask(), 5);
  stop();
});

// Each task keeps its own conversation: a turn's events go to the task they
// name, in front or not; the column shows the task in front, and switching
// back shows the other task's answer as it was.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({
    stdin: {
      contents: `export * from "./frontend/src/answer/conversation_store"; export * from "./frontend/src/lib/front_task";`,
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

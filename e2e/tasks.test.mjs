// Several tasks side by side in the real window, against the model's double:
// two tasks each with its own app; switching shows each task's own app and
// conversation while the other task's frame keeps its state; a turn of the
// task in the background streams into that task only; a card a background
// page asks for is kept, the task is marked, and the card shows and is
// answered once the task is in front; single task mode closes the other
// tasks once the person confirms, cancelling a busy one's turn. Screenshots, light and dark, of three
// tasks with one busy and one waiting.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const CONTROL = "\uE009";

// Each page notes when it was loaded, so a reload shows.
const COUNTER = `<!doctype html><html><head><title>Counter</title></head><body>
<button id="add">Add</button> <output id="count">0</output>
<script>
  window.loaded = Math.random();
  document.getElementById("add").onclick = () => {
    const out = document.getElementById("count");
    out.textContent = String(Number(out.textContent) + 1);
  };
</script></body></html>`;
const CLOCK = `<!doctype html><html><head><title>Clock</title></head><body>
<h1 id="face">12:00</h1>
<script>
  window.loaded = Math.random();
  window.answer = null;
  window.ask = () => doskel.run("true").then(() => (window.answer = "ran"), (e) => (window.answer = "refused: " + e));
</script></body></html>`;

const tabOf = (task) => `.task-tab[data-task="${task}"]`;
const frameOf = (task) => `.task-stage[data-task="${task}"] .pane[data-window="0"] iframe`;

for (const scheme of ["light", "dark"]) {
  describe(`several tasks (${scheme})`, () => {
    let app;
    let anthropic;
    before(async () => {
      anthropic = await startAnthropic();
      app = await startApp({
        scheme,
        env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
        config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
      });
    });
    after(async () => {
      await app?.close();
      await anthropic?.close();
    });

    const type = async (text) => {
      const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
      await app.post(`/element/${box}/value`, { text });
    };
    // The window's keys, pressed with the focus in the message box (as the
    // person's click puts it there; a frame's keys are its page's).
    const ctrl = async (key) => {
      const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
      await app.post(`/element/${box}/click`, {});
      await app.post("/actions", {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: [
              { type: "keyDown", value: CONTROL },
              { type: "keyDown", value: key },
              { type: "keyUp", value: key },
              { type: "keyUp", value: CONTROL },
            ],
          },
        ],
      });
    };
    const click = async (css) => {
      const element = (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
      await app.post(`/element/${element}/click`, {});
    };
    const inFrame = async (task, body) => {
      const frame = await app.post("/element", { using: "css selector", value: frameOf(task) });
      await app.post("/frame", { id: frame });
      try {
        return await app.run(body);
      } finally {
        await app.post("/frame", { id: null });
      }
    };
    const column = () =>
      app.run("return [...document.querySelectorAll('.conversation-turn')].map((e) => e.textContent).join(' | ');");
    const front = () =>
      app.run("return Number(document.querySelector('.task-tab[aria-selected=true]')?.dataset.task);");

    test("each task keeps its own app, conversation and turn; a background card waits for its task", async () => {
      await app.waitFor("return !!document.querySelector('.task-list');");
      // Task 1: a counter, clicked three times.
      anthropic.reply(toolReply("render_ui", { title: "Counter", html: COUNTER }));
      anthropic.reply(textReply(["Your counter is ready."]));
      await type("a counter" + ENTER);
      await app.waitFor(`return !!document.querySelector('${frameOf(1)}');`);
      await app.waitFor(
        "return document.querySelector('.conversation-turn:last-child')?.classList.contains('turn-done');",
      );
      await inFrame(1, "for (let i = 0; i < 3; i++) document.getElementById('add').click(); return null;");
      const counterLoaded = await inFrame(1, "return window.loaded;");

      // Task 2, from "+": an empty conversation, then its own app.
      await click(".task-new");
      await app.waitFor("return document.querySelectorAll('.task-tab').length === 2;");
      assert.equal(await front(), 2);
      assert.equal(await column(), "");
      assert.equal(await app.run(`return document.querySelector('.task-stage[data-task="1"]').hidden;`), true);
      anthropic.reply(toolReply("render_ui", { title: "Clock", html: CLOCK }));
      anthropic.reply(textReply(["Your clock is ready."]));
      await type("a clock" + ENTER);
      await app.waitFor(`return !!document.querySelector('${frameOf(2)}');`);
      await app.waitFor(
        "return document.querySelector('.conversation-turn:last-child')?.classList.contains('turn-done');",
      );
      assert.match(await app.run(`return document.querySelector('${tabOf(2)}').textContent;`), /Clock/);

      // Back to task 1 with Ctrl+1: its app kept its count and was not loaded again.
      await ctrl("1");
      await app.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '1';");
      assert.equal(await inFrame(1, "return document.getElementById('count').textContent;"), "3");
      assert.equal(await inFrame(1, "return window.loaded;"), counterLoaded);
      assert.match(await column(), /a counter/);
      assert.doesNotMatch(await column(), /a clock/);

      // A turn of task 2 streams while task 1 is in front: into task 2 only.
      await ctrl("2");
      await app.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '2';");
      anthropic.reply(textReply(["Tick ", "tock."]), { holdAfter: 3 });
      await type("make it tick" + ENTER);
      await app.waitFor(`return !!document.querySelector('${tabOf(2)} .task-busy');`);
      await ctrl("1");
      await app.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '1';");
      assert.equal(
        await app.run("return !!document.querySelector('.stop-button');"),
        false,
        "Stop follows the task in front",
      );
      anthropic.release();
      await app.waitFor(`return !document.querySelector('${tabOf(2)} .task-busy');`);
      assert.doesNotMatch(await column(), /tock|make it tick/);

      // Task 3 with a turn held open: busy in the background.
      await click(".task-new");
      await app.waitFor("return document.querySelectorAll('.task-tab').length === 3;");
      anthropic.reply(textReply(["Thinking about ", "a calendar."]), { holdAfter: 3 });
      await type("a calendar" + ENTER);
      await app.waitFor(`return !!document.querySelector('${tabOf(3)} .task-busy');`);

      // Task 2's page asks to run a command while task 1 is in front: no
      // card shows, the task is marked as waiting.
      await ctrl("1");
      await app.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '1';");
      await inFrame(2, "window.ask(); return null;");
      await app.waitFor(`return !!document.querySelector('${tabOf(2)} .task-waiting');`);
      assert.equal(await app.run("return !!document.querySelector('.approval-card');"), false);
      assert.match(
        await app.run(`return document.querySelector('${tabOf(2)}').getAttribute('aria-label');`),
        /waits for you/,
      );
      await app.screenshot(join(screenshotDir, `tasks-three-${scheme}.png`));

      // Task 2 in front: the card shows and is answered there.
      await click(tabOf(2));
      await app.waitFor("return !!document.querySelector('.approval-card');");
      assert.match(await column(), /Tick tock\./);
      assert.doesNotMatch(await column(), /a counter/);
      await app.run(
        "[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === 'Deny').click(); return null;",
      );
      await app.waitFor("return !document.querySelector('.approval-card');");
      await app.waitFor(`return !document.querySelector('${tabOf(2)} .task-waiting');`);
      assert.match(String(await inFrame(2, "return window.answer;")), /^refused/);

      // Single task mode keeps the task in front and, once confirmed, closes
      // the others; the busy one's turn is cancelled.
      await app.run(`window.__cancelled = window.doskelListen("agent://cancelled"); return null;`);
      await type("/mode single" + ENTER);
      await app.waitFor("return !!document.querySelector('.dialog');");
      assert.match(await app.run("return document.querySelector('.dialog').textContent;"), /The other 2 tasks close/);
      await app.run(
        "[...document.querySelectorAll('.dialog button')].find((b) => b.textContent === 'Close them').click(); return null;",
      );
      await app.waitFor("return !document.querySelector('.task-list');");
      await app.waitFor("return document.querySelectorAll('.task-stage').length === 1;");
      assert.equal(await app.run("return document.querySelector('.task-stage').dataset.task;"), "2");
      await app.waitFor("return window.__cancelled.some((p) => p.task === 3);");
      assert.match(await column(), /Tick tock\./);
      assert.match(await app.run("return document.querySelector('.status-line').textContent;"), /Single task/);
      anthropic.release();
    });
  });
}

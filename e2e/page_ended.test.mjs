// The main window's page process may die under it (a crash of the graphics
// driver, the memory limit, a kill): the window then keeps its last picture
// and takes no input until the program loads its front end again, tells the
// person in one line, and goes on with the running tasks: the open tasks come
// back as tabs with the one in front, each with its conversation and its app,
// and a running turn goes on streaming into the new page until it ends.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, screenshotPng, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, textThenToolReply, toolReply } from "./support/anthropic_double.mjs";
import { programPid } from "./support/program_process.mjs";
import { reattach } from "./support/reattach.mjs";

// The page processes the program started.
function pageProcesses(parent) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = text.lastIndexOf(")");
      const name = text.slice(text.indexOf("(") + 1, close);
      const [state, ppid] = text.slice(close + 2).split(" ");
      if (Number(ppid) === parent && name.startsWith("WebKitWebProc") && state !== "Z") found.push(Number(entry));
    } catch {}
  }
  return found;
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

let app;
let again;
let closing = [];
before(async () => {
  app = await startApp();
});
after(async () => {
  again?.close();
  await app?.close();
  for (const close of closing.reverse()) await close();
});

test("a killed main-window page comes back, answers, and says what happened", async () => {
  const program = programPid(app);
  // Only the main window is open: its page process is the only one.
  const pages = pageProcesses(program);
  assert.equal(pages.length, 1, `page processes: ${pages}`);
  process.kill(pages[0], "SIGKILL");

  // WebKit ends the driver's session with the page; a new one is attached
  // to the same program.
  again = await reattach(app, program);
  await again.waitFor(
    "return typeof window.doskelInvoke === 'function' && document.getElementById('root').childElementCount > 0;",
  );
  await again.waitFor("return !!document.querySelector('.notice-line');");
  assert.equal(
    await again.run("return document.querySelector('.notice-line span').textContent;"),
    "The window's page stopped and was loaded again; running tasks go on.",
  );
  // The new page holds the session again: commands go through.
  assert.equal(
    await again.run("return window.doskelCall('get_status', {}).then((s) => typeof s === 'object', (e) => String(e));"),
    true,
  );
  assert.notEqual(pageProcesses(program)[0], pages[0]);
});

const COUNTER = `<!doctype html><html><head><title>Counter</title></head><body>
<button id="add">Add</button> <output id="count">0</output></body></html>`;
const CLOCK = `<!doctype html><html><head><title>Clock</title></head><body><h1 id="face">12:00</h1></body></html>`;
const tabOf = (task) => `.task-tab[data-task="${task}"]`;
const frameOf = (task) => `.task-stage[data-task="${task}"] .pane[data-window="0"] iframe`;
// The conversation column's turns as one text, as a function for the page.
const COLUMN_TEXT = "() => [...document.querySelectorAll('.conversation-turn')].map((e) => e.textContent).join(' | ')";

// Types into the message box as the person does, through a driver session.
async function typeInto(session, text) {
  const box = (await session.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  await session.post(`/element/${box}/value`, { text });
}

test("two tasks and their running turns come back after the page process is killed", async (t) => {
  const anthropic = await startAnthropic();
  const driven = await startApp({
    scheme: "light",
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });
  let second;
  closing.push(
    () => anthropic.close(),
    () => driven.close(),
    () => second?.close(),
  );
  const held = async (count) => {
    for (let i = 0; anthropic.held() !== count; i++) {
      assert.ok(i < 3000, `the model's held answers stayed ${anthropic.held()}, not ${count}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  await driven.waitFor("return !!document.querySelector('.task-list');");

  // Task 1: a counter, then a change whose answer stops after its first
  // words, held open.
  anthropic.reply(toolReply("render_ui", { title: "Counter", html: COUNTER }));
  anthropic.reply(textReply(["Your counter is ready."]));
  await typeInto(driven, "a counter" + ENTER);
  await driven.waitFor(`return !!document.querySelector('${frameOf(1)}');`);
  await driven.waitFor(
    "return document.querySelector('.conversation-turn:last-child')?.classList.contains('turn-done');",
  );
  anthropic.reply(textReply(["Making it ", "red."]), { holdAfter: 3 });
  await typeInto(driven, "make it red" + ENTER);
  await driven.waitFor(`return /Making it/.test((${COLUMN_TEXT})());`);
  await held(1);

  // Task 2: a clock, held open the same way.
  await driven.run("document.querySelector('.task-new').click(); return null;");
  await driven.waitFor("return document.querySelectorAll('.task-tab').length === 2;");
  anthropic.reply(textThenToolReply("Drawing a clock face. ", "render_ui", { title: "Clock", html: CLOCK }), {
    holdAfter: 3,
  });
  anthropic.reply(textReply(["Your clock ", "is ready."]));
  await typeInto(driven, "a clock" + ENTER);
  await driven.waitFor(`return /Drawing a clock face/.test((${COLUMN_TEXT})());`);
  await held(2);

  const program = programPid(driven);
  const pages = pageProcesses(program);
  assert.equal(pages.length, 1, `page processes: ${pages}`);
  const killed = Date.now();
  process.kill(pages[0], "SIGKILL");

  second = await reattach(driven, program);
  await second.waitFor(
    "return typeof window.doskelInvoke === 'function' && !!document.querySelector('textarea[name=line]');",
  );
  await typeInto(second, "still here");
  await second.waitFor("return document.querySelector('textarea[name=line]').value === 'still here';");
  t.diagnostic(`the window took typing again ${Date.now() - killed} ms after its page process was killed`);
  const column = () => second.run(`return (${COLUMN_TEXT})();`);

  // Both tabs in their order, both busy, task 2 in front with its running
  // turn: its request, its answer so far, Stop.
  assert.deepEqual(
    await second.run("return [...document.querySelectorAll('.task-tab')].map((e) => Number(e.dataset.task));"),
    [1, 2],
  );
  assert.equal(await second.run("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task;"), "2");
  assert.match(await column(), /a clock.*Drawing a clock face\./);
  assert.doesNotMatch(await column(), /a counter/);
  assert.equal(await second.run("return !!document.querySelector('.stop-button');"), true);
  for (const task of [1, 2])
    assert.equal(await second.run(`return !!document.querySelector('${tabOf(task)} .task-busy');`), true);
  assert.match(await second.run("return document.querySelector('.notice-line span').textContent;"), /loaded again/);

  // Task 1: its conversation and its counter; Stop ends its turn.
  await second.run(`document.querySelector('${tabOf(1)}').click(); return null;`);
  await second.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '1';");
  assert.match(await column(), /a counter/);
  assert.match(await column(), /make it red.*Making it/);
  assert.match(await second.run(`return document.querySelector('${tabOf(1)}').textContent;`), /Counter/);
  assert.equal(await second.run(`return !!document.querySelector('${frameOf(1)}');`), true);
  await second.run("document.querySelector('.stop-button').click(); return null;");
  await second.waitFor(
    "return document.querySelector('.conversation-turn:last-child')?.classList.contains('turn-stopped');",
  );
  await second.waitFor(`return !document.querySelector('${tabOf(1)} .task-busy');`);

  // Task 2's turn goes on into the new page: its app and its last words.
  await second.run(`document.querySelector('${tabOf(2)}').click(); return null;`);
  await second.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '2';");
  anthropic.release();
  await second.waitFor(`return !!document.querySelector('${frameOf(2)}');`);
  await second.waitFor(
    "return document.querySelector('.conversation-turn:last-child')?.classList.contains('turn-done');",
  );
  assert.match(await column(), /a clock.*Your clock is ready\./);
  assert.equal(await second.run(`return !!document.querySelector('${tabOf(2)} .task-busy');`), false);
  assert.equal(await second.run("return !!document.querySelector('.stop-button');"), false);
  assert.match(await second.run(`return document.querySelector('${tabOf(2)}').textContent;`), /Clock/);
  const png = await screenshotPng(second);
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, "page-ended-recovered-light.png"), png);
});

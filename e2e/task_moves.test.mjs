// Apps moving between tasks in the real window, against the model's double:
// the set-aside arrow on a window's bar makes its app a task of its own,
// dragging that task's tab onto a window puts the app back and closes the
// task, window 0 as any other (left empty, it names no task "Window 0"); opening a layout from a task that already shows something opens it
// in a new task and leaves the old screen as it was; an app a page opens
// with the library's `apps_open` gets a task beside the page's with
// multitasking on and replaces the page with it off; the window's task keys
// work while the focus is inside a page, and what is typed next reaches the
// message box.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const CONTROL = "\uE009";

const COUNTER = `<!doctype html><html><head><title>Counter</title></head><body>
<button id="add">Add</button> <output id="count">0</output>
<script>document.getElementById("add").onclick = () => {
  const out = document.getElementById("count");
  out.textContent = String(Number(out.textContent) + 1);
};</script></body></html>`;
const CLOCK = `<!doctype html><html><head><title>Clock</title></head><body><h1 id="face">12:00</h1></body></html>`;

let app;
let anthropic;
before(async () => {
  anthropic = await startAnthropic();
  app = await startApp({
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });
  await app.waitFor("return !!document.querySelector('.task-list');");
});
after(async () => {
  await app?.close();
  await anthropic?.close();
});

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`, {});
const type = async (text) => app.post(`/element/${await find("textarea[name=line]")}/value`, { text });
const paneOf = (task, n) => `.task-stage[data-task="${task}"] .pane[data-window="${n}"]`;
const frameOf = (task, n = 0) => `${paneOf(task, n)} iframe`;
const tabs = () => app.run("return [...document.querySelectorAll('.task-tab')].map((t) => Number(t.dataset.task));");
const front = () => app.run("return Number(document.querySelector('.task-tab[aria-selected=true]')?.dataset.task);");
const waitFront = (task) =>
  app.waitFor(`return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '${task}';`);
const inFrame = async (css, body) => {
  await app.post("/frame", { id: { [ELEMENT]: await find(css) } });
  try {
    await app.waitFor("return document.readyState === 'complete' && !!window.doskel;");
    return await app.run(body);
  } finally {
    await app.post("/frame", { id: null });
  }
};
const keys = (...values) =>
  app.post("/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          ...values.map((value) => ({ type: "keyDown", value })),
          ...values.reverse().map((value) => ({ type: "keyUp", value })),
        ],
      },
    ],
  });
const typeKeys = (text) =>
  app.post("/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [...text].flatMap((value) => [
          { type: "keyDown", value },
          { type: "keyUp", value },
        ]),
      },
    ],
  });

test("an app set aside from its window becomes a task, and dragged back onto the window it closes that task", async () => {
  anthropic.reply(toolReply("render_ui", { title: "Counter", html: COUNTER }));
  anthropic.reply(toolReply("split_ui", { window: 1, title: "Clock", html: CLOCK }, { id: "toolu_e2e_2" }));
  anthropic.reply(textReply(["Your counter and clock are ready."]));
  await type("a counter and a clock" + ENTER);
  await app.waitFor(
    `return !!document.querySelector('${frameOf(1, 1)}') && !!document.querySelector('${frameOf(1, 0)}');`,
  );
  await app.waitFor("return document.querySelector('.conversation-turn:last-child')?.classList.contains('turn-done');");
  await app.run("window.__renders = window.doskelListen('agent://render'); return null;");
  await app.screenshot(join(screenshotDir, "task-moves-arrows-light.png"));

  // The arrow: a new task in the background shows the clock; window 1 stays, empty.
  await click(`${paneOf(1, 1)} .window-set-aside`);
  await app.waitFor("return document.querySelectorAll('.task-tab').length === 2;");
  assert.deepEqual(await tabs(), [1, 2]);
  assert.equal(await front(), 1);
  await app.waitFor(`return !!document.querySelector('${frameOf(2)}');`);
  await app.waitFor(`return /Clock/.test(document.querySelector('.task-tab[data-task="2"]').textContent);`);
  await app.waitFor(`return document.querySelector('${paneOf(1, 1)}').getAttribute('aria-label') === 'Window 1';`);
  assert.ok(await app.run(`return !!document.querySelector('${paneOf(1, 1)} .pane-hint');`));
  const aside = await app.run("return window.__renders.find((p) => p.task === 2).id;");
  assert.equal(await inFrame(frameOf(2), "return document.getElementById('face').textContent;"), "12:00");

  // The drag: the set-aside task's tab dropped on window 1 of the task in front.
  await app.run(`
    const data = new DataTransfer();
    const tab = document.querySelector('.task-tab[data-task="2"]');
    const pane = document.querySelector('${paneOf(1, 1)}');
    const fire = (on, type) => on.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    if (!tab.draggable) throw new Error("the set-aside task's tab cannot be dragged");
    fire(tab, "dragstart");
    fire(pane, "dragover");
    window.__drop = () => {
      fire(pane, "drop");
      fire(tab, "dragend");
    };
    return null;`);
  await app.waitFor(`return !!document.querySelector('${paneOf(1, 1)} .drop-mark.whole');`);
  // Lets the page paint the mark before the picture is taken.
  await new Promise((r) => setTimeout(r, 400));
  await app.screenshot(join(screenshotDir, "task-moves-drop-light.png"));
  await app.run("window.__drop(); return null;");
  await app.waitFor("return document.querySelectorAll('.task-tab').length === 1;");
  assert.equal(await front(), 1);
  await app.waitFor(`return document.querySelector('${paneOf(1, 1)}').getAttribute('aria-label') === 'Clock';`);
  await app.waitFor(`return !!document.querySelector('${frameOf(1, 1)}');`);
  assert.equal(await inFrame(frameOf(1, 1), "return document.getElementById('face').textContent;"), "12:00");
  // The back end closed the set-aside task: its page is gone.
  assert.equal(
    await app.run("return window.doskelCall('take_app', args[0]).then(() => 'taken', (e) => String(e));", {
      task: 1,
      to: 1,
      from: 2,
      widget: aside,
      title: "Clock",
    }),
    "That app is no longer available.",
  );
});

test("an app set aside from window 0 leaves its task unnamed by the empty window, and dragged back it returns", async () => {
  await click(`${paneOf(1, 0)} .window-set-aside`);
  await app.waitFor("return document.querySelectorAll('.task-tab').length === 2;");
  const [, aside] = await tabs();
  await app.waitFor(`return /Counter/.test(document.querySelector('.task-tab[data-task="${aside}"]').textContent);`);
  // The task left behind keeps the name of its request; its empty window 0
  // says how to fill it.
  await app.waitFor(`return !!document.querySelector('${paneOf(1, 0)} .pane-hint');`);
  assert.equal(
    await app.run("return document.querySelector('.task-tab[data-task=\"1\"] .task-name').textContent;"),
    "a counter and a clock",
  );
  assert.equal(
    await app.run(`return document.querySelector('${paneOf(1, 0)}').getAttribute('aria-label');`),
    "Window 0",
  );
  assert.equal(await app.run(`return document.querySelector('${paneOf(1, 0)} .window-set-aside');`), null);
  await new Promise((r) => setTimeout(r, 400));
  await app.screenshot(join(screenshotDir, "task-moves-window0-aside-light.png"));

  await app.run(`
    const data = new DataTransfer();
    const tab = document.querySelector('.task-tab[data-task="${aside}"]');
    const pane = document.querySelector('${paneOf(1, 0)}');
    const fire = (on, type) => on.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    if (!tab.draggable) throw new Error("the set-aside task's tab cannot be dragged");
    fire(tab, "dragstart");
    fire(pane, "dragover");
    fire(pane, "drop");
    fire(tab, "dragend");
    return null;`);
  await app.waitFor("return document.querySelectorAll('.task-tab').length === 1;");
  await app.waitFor(`return !!document.querySelector('${frameOf(1, 0)}');`);
  assert.equal(await inFrame(frameOf(1, 0), "return document.getElementById('count').textContent;"), "0");
  assert.equal(
    await app.run(`return document.querySelector('${paneOf(1, 0)}').getAttribute('aria-label');`),
    "Counter",
  );
});

test("opening a layout from a task that shows an app opens it in a new task; the old screen stays", async () => {
  await inFrame(frameOf(1), "document.getElementById('add').click(); return null;");
  // The layouts that come with the program are laid out when first listed.
  assert.ok((await app.run("return window.doskelCall('layout_list', {});")).some((l) => l.name === "Work"));
  await type("/layout Work" + ENTER);
  await app.waitFor("return document.querySelectorAll('.task-tab').length === 2;");
  const [, made] = await tabs();
  await waitFront(made);
  await app.waitFor(`return !!document.querySelector('${frameOf(made)}');`);
  // Task 1 is as it was: its counter with its count, and its clock beside it.
  assert.equal(await inFrame(frameOf(1), "return document.getElementById('count').textContent;"), "1");
  assert.equal(await app.run(`return document.querySelector('${paneOf(1, 1)}').getAttribute('aria-label');`), "Clock");
  // A fresh task takes the layout itself.
  await click(".task-new");
  await app.waitFor("return document.querySelectorAll('.task-tab').length === 3;");
  const fresh = (await tabs())[2];
  await type("/layout Work" + ENTER);
  await app.waitFor(`return !!document.querySelector('${frameOf(fresh)}');`);
  assert.equal((await tabs()).length, 3);
  assert.equal(await front(), fresh);
});

test("the task keys work inside a page, and typing afterwards reaches the message box", async () => {
  const [one, two] = await tabs();
  await click(`.task-tab[data-task="${one}"]`);
  await waitFront(one);
  // The focus inside task 1's page, then Ctrl+2 and Ctrl+Tab from there.
  await app.post("/frame", { id: { [ELEMENT]: await find(frameOf(one)) } });
  await app.post(
    `/element/${(await app.post("/element", { using: "css selector", value: "#add" }))[ELEMENT]}/click`,
    {},
  );
  await keys(CONTROL, "2");
  await app.post("/frame", { id: null });
  await waitFront(two);
  await typeKeys("hello");
  await app.waitFor("return document.querySelector('textarea[name=line]').value === 'hello';");

  await click(`.task-tab[data-task="${one}"]`);
  await waitFront(one);
  await app.post("/frame", { id: { [ELEMENT]: await find(frameOf(one)) } });
  await app.post(
    `/element/${(await app.post("/element", { using: "css selector", value: "#add" }))[ELEMENT]}/click`,
    {},
  );
  await keys(CONTROL, "\uE004");
  await app.post("/frame", { id: null });
  await waitFront(two);
  await app.waitFor("return document.querySelector('textarea[name=line]').value === 'hello';");
  await typeKeys(" again");
  await app.waitFor("return document.querySelector('textarea[name=line]').value === 'hello again';");
});

test("an app a page opens gets a task beside the page's with multitasking on, and replaces the page with it off", async () => {
  const [one] = await tabs();
  await app.run("return window.doskelCall('open_sample', args[0]);", { task: one, sample: "loan", prompt: "a loan" });
  await click(`.task-tab[data-task="${one}"]`);
  await waitFront(one);
  await app.waitFor(`return /loan/i.test(document.querySelector('${paneOf(one, 0)}').getAttribute('aria-label'));`);
  const id = (await app.run("return window.doskelCall('list_apps', {});")).find((a) => /loan/i.test(a.title)).id;
  // The library's connector cannot be set up in this build: its answer to
  // the page (the app's id) stands in for it; the app opens for real.
  await app.run("window.__asked = window.doskelAnswerFrameCalls({ widget_call: { id: args[0] } }); return null;", id);
  const ask = (task) =>
    inFrame(
      frameOf(task),
      `window.__opened = null; doskel.connector("apps", "open", { id: ${id} }).then(() => (window.__opened = "ok"), (e) => (window.__opened = "refused: " + e)); return null;`,
    );

  const before = await tabs();
  await click(`.task-tab[data-task="${before.at(-1)}"]`);
  await waitFront(before.at(-1));
  await click(`.task-tab[data-task="${one}"]`);
  await waitFront(one);
  await ask(one);
  await app.waitFor(`return document.querySelectorAll('.task-tab').length === ${before.length + 1};`);
  const asked = "return window.__asked.filter((c) => c.name === 'widget_call').map((c) => c.args.method);";
  assert.deepEqual(await app.run(asked), ["apps_open"]);
  const now = await tabs();
  const made = now[now.indexOf(one) + 1];
  assert.ok(!before.includes(made), JSON.stringify({ before, now }));
  await waitFront(made);
  await app.waitFor(
    `return /loan/i.test(document.querySelector('${paneOf(made, 0)}')?.getAttribute('aria-label') ?? '');`,
  );
  await app.waitFor(`return !!document.querySelector('${frameOf(made)}');`);
  assert.ok(await app.run(`return !!document.querySelector('${frameOf(one)}');`), "the page that asked stays");

  // Multitasking off: the app takes the asking page's place in its task.
  await type("/mode single" + ENTER);
  await app.waitFor("return !!document.querySelector('.dialog');");
  await app.run(
    "[...document.querySelectorAll('.dialog button')].find((b) => b.textContent === 'Close them').click(); return null;",
  );
  await app.waitFor(
    "return !document.querySelector('.task-list') && document.querySelectorAll('.task-stage').length === 1;",
  );
  await app.run("window.__renders = window.doskelListen('agent://render'); return null;");
  await ask(made);
  await app.waitFor(`return window.__renders.some((p) => p.task === ${made});`);
  assert.equal(await app.run("return document.querySelectorAll('.task-stage').length;"), 1);
  assert.deepEqual(await app.run(asked), ["apps_open", "apps_open"]);
});

// A newcomer's first day by keyboard alone, from an empty data folder: the
// first app from a typed request, a note typed into it, a second version,
// a restart, the app opened again from the library with its note, an older
// version restored, the newest deleted and brought back with Undo. Every
// key goes to whatever has the focus, as a person's would, and each control
// reached shows its focus ring.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";
import { programPid, timeToEnd, timeToQuiet } from "./support/program_process.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const TAB = "\uE004";
const SHIFT = "\uE008";
const DOWN = "\uE015";
const CONTROL = "\uE009";
const WINDOW_0 = '.pane[data-window="0"] iframe';
// A note pad as models write them: what is typed is kept in the page's own
// local storage and shown again when the page loads.
const page = (version, colour) =>
  `<!doctype html><html><head><title>Note pad</title></head><body><h1 id=v style="color:${colour}">Note pad ${version}</h1>` +
  "<label>Note <input id=note></label><script>const n = document.getElementById('note');" +
  "n.value = localStorage.getItem('note') ?? ''; n.addEventListener('input', () => localStorage.setItem('note', n.value));" +
  "</script></body></html>";

const find = async (app, css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const press = (app, ...list) =>
  app.post("/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          ...list.map((value) => ({ type: "keyDown", value })),
          ...[...list].reverse().map((value) => ({ type: "keyUp", value })),
        ],
      },
    ],
  });
const type = (app, text) =>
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

// What has the focus in the main window, and whether it shows a ring.
const focused = (app) =>
  app.run(`const e = document.activeElement;
    if (!e || e === document.body) return null;
    // The ring is the control's own, or its box's (the message box draws it
    // round the whole composer).
    const drawn = (n) => { const s = getComputedStyle(n);
      return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none'; };
    const box = e.closest('.composer');
    // A page's frame holds the focus for a control inside it, which draws
    // its own ring.
    const ring = e.tagName === 'IFRAME' || (e.matches(':focus-visible') && (drawn(e) || (!!box && drawn(box))));
    return { tag: e.tagName, name: e.getAttribute('name'), menu: e.closest('[data-menu]')?.dataset.menu ?? null,
      item: e.dataset.item ?? null, app: e.dataset.app ?? null, css: e.className, text: e.textContent.slice(0, 40), ring };`);

// Presses `key` (with Shift when `back`) until `wanted` holds for the focused
// control, which must show its ring.
async function tabTo(app, wanted, { back = false, limit = 60 } = {}) {
  for (let i = 0; i < limit; i++) {
    const now = await focused(app);
    if (now && wanted(now)) {
      assert.ok(now.ring, `the focused control shows its ring: ${JSON.stringify(now)}`);
      return now;
    }
    await (back ? press(app, SHIFT, TAB) : press(app, TAB));
  }
  throw new Error(`never reached by Tab: ${wanted}`);
}

// A menu's item by keyboard: Tab to the menu's title, Enter, the arrow down to
// the item, Enter.
async function menuItem(app, menu, item) {
  await tabTo(app, (f) => f.css.includes("menu-title") && f.menu === menu, { back: true });
  await press(app, ENTER);
  await app.waitFor(`return !!document.querySelector('.menu[data-menu=${menu}] .menu-popup');`);
  for (let i = 0; i < 40 && (await focused(app))?.item !== item; i++) await press(app, DOWN);
  assert.equal((await focused(app))?.item, item);
  await press(app, ENTER);
}

async function inFrame(app, body) {
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(WINDOW_0)});`);
  await app.post("/frame", { id: { [ELEMENT]: await find(app, WINDOW_0) } });
  try {
    await app.waitFor("return document.readyState === 'complete' && !!document.getElementById('note');");
    return await app.run(body);
  } finally {
    await app.post("/frame/parent");
  }
}
const shownVersion = (app) => inFrame(app, "return document.getElementById('v').textContent;");
// Window 0 is given a new frame for each page it shows.
async function waitShown(app, text) {
  let last;
  for (let i = 0; i < 300; i++) {
    last = await shownVersion(app).catch((e) => e.message);
    if (last === text) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(last, text);
}

let anthropic;
let home;
let app;
const start = async () => {
  app = await startApp({
    home,
    scheme: "light",
    ownDisplay: true,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });
  await app.run(`window.__done = window.doskelListen("agent://done"); return null;`);
};
const shot = (name) => app.screenshot(join(screenshotDir, `keyboard-road-${name}-light.png`));

before(async () => {
  anthropic = await startAnthropic();
  home = mkdtempSync(join(tmpdir(), "doskel-e2e-keyboard-"));
});
after(async () => {
  await app?.close();
  await anthropic?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test("first app, a restart, the library, an older version, delete and undo: all by keyboard", async () => {
  await start();
  // A fresh window has the keyboard in the message box.
  await app.waitFor("return document.activeElement?.getAttribute('name') === 'line' && document.hasFocus();");

  for (const [round, request, colour] of [
    [1, "A note pad", "black"],
    [2, "Make the title green", "green"],
  ]) {
    anthropic.reply(toolReply("render_ui", { title: "Note pad", html: page(`v${round}`, colour) }));
    anthropic.reply(textReply(["Here it is."]));
    await tabTo(app, (f) => f.name === "line");
    await type(app, request);
    await press(app, ENTER);
    await app.waitFor(`return window.__done.length >= ${round};`);
    await waitShown(app, `Note pad v${round}`);
    // The answer leaves the keyboard where the person typed.
    assert.equal((await focused(app))?.name, "line");
    if (round === 1) {
      // Into the page by Tab, and a note typed there.
      await tabTo(app, (f) => f.tag === "IFRAME");
      await type(app, "buy milk");
      // The page keeps the keyboard while the person types, and the message
      // box gets none of it.
      assert.equal((await focused(app))?.tag, "IFRAME");
      assert.equal(await app.run("return document.querySelector('textarea[name=line]').value;"), "");
      assert.deepEqual(
        await inFrame(
          app,
          `const e = document.activeElement, s = getComputedStyle(e);
           // The last key may still be on its way when this runs.
           for (let i = 0; i < 100 && e.value !== "buy milk"; i++) await new Promise((r) => setTimeout(r, 50));
           return [e.id, e.value, e.matches(':focus-visible') && s.outlineStyle !== 'none'];`,
        ),
        ["note", "buy milk", true],
      );
      await tabTo(app, (f) => f.name === "line", { back: true });
    }
  }
  await shot("second-version");

  // Ctrl+Q ends the day; the next, the library by keyboard, the app opened
  // with its note.
  const pid = programPid(app);
  // The program may end before the driver answers the key presses.
  await press(app, CONTROL, "q").catch(() => {});
  assert.notEqual(await timeToEnd(pid, Date.now(), 20000), null, "Ctrl+Q ended the program");
  // The engine's own processes finish writing the pages' storage and end too.
  assert.notEqual(await timeToQuiet(app, Date.now(), 20000), null, "the engine's processes ended");
  await app.close();
  await start();
  await app.waitFor("return document.activeElement?.getAttribute('name') === 'line';");
  await menuItem(app, "view", "library");
  await app.waitFor("return !!document.querySelector('.library-tile[data-app]');");
  await tabTo(app, (f) => f.css.includes("library-tile") && f.app !== null);
  await shot("library");
  const opened = await app.run("return window.__done.length;");
  await press(app, ENTER);
  await app.waitFor(`return window.__done.length > ${opened};`);
  await waitShown(app, "Note pad v2");
  assert.equal(await inFrame(app, "return document.getElementById('note').value;"), "buy milk");

  // The first version restored from the versions card.
  await menuItem(app, "edit", "versions");
  await app.waitFor("return !!document.querySelector('.versions-card .version-row');");
  // The card opens on the version shown; Tab goes on to the first one.
  const current = await focused(app);
  assert.ok(current?.css.includes("version-row") && current.ring, JSON.stringify(current));
  assert.match(current.text, /^Version 2/);
  await tabTo(app, (f) => f.css.includes("version-row") && f.text.startsWith("Version 1"));
  await press(app, ENTER);
  await tabTo(app, (f) => f.name === "version_restore");
  await shot("versions");
  const restoring = await app.run("return window.__done.length;");
  await press(app, ENTER);
  await app.waitFor(`return window.__done.length > ${restoring};`);
  await waitShown(app, "Note pad v1");
  // The card stays on the version now current; Escape closes it and the
  // keyboard goes back to the menu the card came from.
  assert.match((await focused(app))?.text ?? "", /^Version 3/);
  await press(app, "\uE00C");
  await app.waitFor(
    "return !document.querySelector('.versions-card') && document.activeElement?.closest('[data-menu]')?.dataset.menu === 'edit';",
  );

  // Deleting the newest version brings back the one before; Undo takes the
  // deletion back.
  await menuItem(app, "edit", "delete_app");
  await app.waitFor("return !!document.querySelector('.undo-note');");
  await waitShown(app, "Note pad v2");
  await shot("deleted");
  const undoing = await app.run("return window.__done.length;");
  await tabTo(app, (f) => f.name === "undo_delete");
  await press(app, ENTER);
  await app.waitFor(`return window.__done.length > ${undoing} && !document.querySelector('.undo-note');`);
  await waitShown(app, "Note pad v1");
  assert.equal(await inFrame(app, "return document.getElementById('note').value;"), "buy milk");
});

// Export from the library window in the real window: a ticked tile leaves
// as an app file through the save dialog (answered by the driven run's test
// command), several ticked tiles as one ZIP archive, and a cancelled dialog
// keeps the tick. Screenshots light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const SPACE = "\uE00D";

const sql = (home, query) =>
  execFileSync("sqlite3", [join(home, "library.sqlite"), query], { encoding: "utf8" }).trim();

function fillLibrary(home) {
  sql(
    home,
    `INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) VALUES
       ('a tea timer', 'a tea timer', 'Tea timer', '<!doctype html><title>Tea</title><p>tea</p>', 1700000001, 1700000001, 1700000003),
       ('a packing list', 'a packing list', 'Packing list', '<!doctype html><title>Pack</title><p>pack</p>', 1700000002, 1700000002, 1700000002),
       ('a dice roller', 'a dice roller', 'Dice', '<!doctype html><title>Dice</title><p>dice</p>', 1700000003, 1700000003, 1700000001);`,
  );
}

const find = async (app, css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (app, css) => app.post(`/element/${await find(app, css)}/click`);
const idOf = (app, title) => sql(app.home, `SELECT id FROM apps WHERE title = '${title}'`);
// The box is ticked from the keyboard: it shows once the tile has the focus.
const tick = async (app, id) =>
  app.post(`/element/${await find(app, `.library-tick[data-app="${id}"]`)}/value`, { text: SPACE });
const bar = (app) =>
  app.run(`const a = document.querySelector('.library-card .card-actions');
    const e = a?.querySelector('[name=library_export]');
    return a ? { text: a.querySelector('.library-ticked').textContent, exportable: !e.disabled, label: e.textContent } : null;`);
const answerDialogs = (app, ...paths) =>
  app.run(
    "return window.doskelInvoke('automation_answer_dialogs', { answers: args[0] });",
    paths.map((p) => (p ? pathToFileURL(p).href : null)),
  );

async function openLibrary(app) {
  await click(app, ".menu[data-menu=view] .menu-title");
  await click(app, ".menu-popup [data-item=library]");
  await app.waitFor("return document.querySelectorAll('.library-card .library-tile').length === 3;");
}

let app;
before(async () => {
  app = await startApp({ scheme: "light" });
  fillLibrary(app.home);
  await openLibrary(app);
});
after(() => app?.close());

test("one ticked tile exports as an app file; several as one archive", async () => {
  const tea = idOf(app, "Tea timer");
  assert.equal(await bar(app), null);
  await tick(app, tea);
  await app.waitFor(`return document.querySelector('.library-tick[data-app="${tea}"]').checked;`);
  assert.deepEqual(await bar(app), { text: "1 ticked", exportable: true, label: "Export app…" });
  await app.screenshot(join(screenshotDir, "library-export-light.png"));

  const path = join(app.home, "Tea timer.html");
  await answerDialogs(app, path);
  await click(app, "[name=library_export]");
  await app.waitFor(
    `return document.querySelector('.library-note')?.textContent === ${JSON.stringify(`Exported to ${path}`)};`,
  );
  assert.match(
    readFileSync(path, "utf8"),
    /^<!-- brisel-app \{"title":"Tea timer","prompt":"a tea timer","saved":"\d{4}-\d\d-\d\d"\} -->\n<!doctype html><title>Tea<\/title>/,
  );
  const asked = (await app.invoke("automation_asked_dialogs")).value;
  assert.deepEqual(
    asked.map((d) => [d.mode, d.title, d.suggested]),
    [["save", "Export app", "Tea timer.html"]],
  );
  // Done: the tick goes with the export.
  assert.equal(await bar(app), null);

  await tick(app, tea);
  await tick(app, idOf(app, "Dice"));
  await app.waitFor("return document.querySelectorAll('.library-tick:checked').length === 2;");
  assert.deepEqual(await bar(app), { text: "2 ticked", exportable: true, label: "Export apps…" });
  const zip = join(app.home, "Doskel apps.zip");
  await answerDialogs(app, zip);
  await click(app, "[name=library_export]");
  await app.waitFor(
    `return document.querySelector('.library-note')?.textContent === ${JSON.stringify(`Exported to ${zip}`)};`,
  );
  const names = execFileSync(
    "python3",
    ["-c", "import sys, zipfile; print(','.join(zipfile.ZipFile(sys.argv[1]).namelist()))", zip],
    { encoding: "utf8" },
  ).trim();
  assert.equal(names, "Tea timer.html,Dice.html");
  assert.deepEqual(
    (await app.invoke("automation_asked_dialogs")).value.map((d) => [d.mode, d.title, d.suggested]),
    [["save", "Export apps", "Doskel apps.zip"]],
  );
  assert.equal(await bar(app), null);

  await tick(app, tea);
  await tick(app, idOf(app, "Dice"));
  await app.waitFor("return document.querySelectorAll('.library-tick:checked').length === 2;");
  await click(app, "[name=library_untick]");
  await app.waitFor("return document.querySelectorAll('.library-tick:checked').length === 0;");
  assert.equal(await bar(app), null);
});

test("a cancelled export keeps the tick and says nothing", async () => {
  const pack = idOf(app, "Packing list");
  await tick(app, pack);
  await app.waitFor("return !!document.querySelector('[name=library_export]');");
  await app.run("document.querySelector('.library-note')?.remove();");
  await answerDialogs(app, null);
  await click(app, "[name=library_export]");
  await app.waitFor("return window.doskelInvoke('automation_asked_dialogs', {}).then((a) => a.length === 1);");
  await app.waitFor("return !document.querySelector('.card.library-card').hasAttribute('aria-busy');");
  assert.deepEqual(await bar(app), { text: "1 ticked", exportable: true, label: "Export app…" });
  assert.equal(await app.run("return document.querySelector('.library-card .card-error')?.textContent ?? null;"), null);
  assert.equal(existsSync(join(app.home, "Packing list.html")), false);
});

test("a ticked tile in the dark", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    fillLibrary(dark.home);
    await openLibrary(dark);
    await tick(dark, idOf(dark, "Dice"));
    await dark.waitFor("return !!document.querySelector('[name=library_export]');");
    await dark.screenshot(join(screenshotDir, "library-export-dark.png"));
  } finally {
    await dark.close();
  }
});

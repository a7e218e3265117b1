// The whole library through the File menu in the real window: Export
// database writes a copy through the save dialog, and Add another database
// merges a library file through the open dialog and shows what it added.
// The dialogs are answered by the driven run's test command. Screenshots
// light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const sql = (file, query) => execFileSync("sqlite3", [file, query], { encoding: "utf8" }).trim();
const addApps = (file, titles) =>
  sql(
    file,
    `INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) VALUES ${titles
      .map(
        (title, i) =>
          `('${title}', '${title}', '${title}', '<p>${title}</p>', ${1700000000 + i}, ${1700000000 + i}, ${1700000000 + i})`,
      )
      .join(", ")};`,
  );

const find = async (app, css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (app, css) => app.post(`/element/${await find(app, css)}/click`);
const answerDialogs = (app, ...paths) =>
  app.run(
    "return window.doskelInvoke('automation_answer_dialogs', { answers: args[0] });",
    paths.map((p) => (p ? pathToFileURL(p).href : null)),
  );
async function fileMenu(app, item) {
  await click(app, ".menu[data-menu=file] .menu-title");
  await click(app, `.menu-popup [data-item=${item}]`);
}

// Export database, then Add another database with the copy after two apps
// were added to it; answers the merge report card's rows.
async function exportThenMerge(app) {
  const library = join(app.home, "library.sqlite");
  addApps(library, ["Tea timer", "Dice"]);
  const copy = join(app.home, "copy.sqlite");
  await answerDialogs(app, copy);
  await fileMenu(app, "export_database");
  await app.waitFor(
    `return document.querySelector('.caption-text')?.textContent === ${JSON.stringify(`Library exported to ${copy}`)};`,
  );
  assert.equal(
    sql(copy, "SELECT group_concat(title, ',') FROM (SELECT title FROM apps ORDER BY title)"),
    "Dice,Tea timer",
  );

  addApps(copy, ["Packing list", "Loan"]);
  await answerDialogs(app, copy);
  await fileMenu(app, "add_database");
  await app.waitFor("return !!document.querySelector('.merge-report-card');");
  return app.run(
    `return [...document.querySelectorAll('.merge-report tr')].map((row) => [row.dataset.count, row.querySelector('td').textContent]);`,
  );
}

let app;
before(async () => {
  app = await startApp({ scheme: "light" });
});
after(() => app?.close());

test("Export database, then Add another database, shows what was added", async () => {
  const rows = await exportThenMerge(app);
  assert.deepEqual(
    rows.find(([key]) => key === "apps"),
    ["apps", "2"],
  );
  assert.deepEqual(
    rows.map(([key]) => key),
    ["apps", "versions", "prompts", "turns", "files", "connectors"],
  );
  assert.equal(sql(join(app.home, "library.sqlite"), "SELECT count(*) FROM apps WHERE deleted_at IS NULL"), "4");
  const asked = (await app.invoke("automation_asked_dialogs")).value;
  assert.deepEqual(
    asked.map((d) => [d.mode, d.title]),
    [
      ["save", "Export database"],
      ["open", "Add another Doskel database to the library"],
    ],
  );
  assert.equal(asked[0].suggested, "brisel-export.sqlite");
  await app.screenshot(join(screenshotDir, "library-merge-report-light.png"));

  // The card closes from the keyboard: its button has the focus.
  assert.equal(await app.run("return document.activeElement?.getAttribute('name');"), "merge_report_close");
  await click(app, "[name=merge_report_close]");
  await app.waitFor("return !document.querySelector('.merge-report-card');");
});

test("/import-local-db asks for a database too; cancelled, it says nothing", async () => {
  await answerDialogs(app, null);
  await app.post(`/element/${await find(app, "textarea[name=line]")}/value`, { text: "/import-local-db\uE007" });
  await app.waitFor("return window.doskelInvoke('automation_asked_dialogs', {}).then((a) => a.length === 1);");
  assert.equal(await app.run("return !!document.querySelector('.merge-report-card');"), false);
  assert.equal(await app.run("return !!document.querySelector('.caption-error');"), false);
  assert.equal(existsSync(join(app.home, "brisel-export.sqlite")), false);
});

test("Export apps opens the library saying how apps are picked", async () => {
  await fileMenu(app, "export_apps");
  await app.waitFor("return document.querySelectorAll('.library-card .library-tile').length === 4;");
  assert.equal(
    await app.run("return document.querySelector('.library-note')?.textContent;"),
    "Tick the apps to export, then press “Export apps…” below.",
  );
  await click(app, ".library-card .card-close");
  await app.waitFor("return !document.querySelector('.library-card');");
});

test("Import database replaces the library once the person confirmed", async () => {
  const copy = join(app.home, "copy.sqlite");
  const library = join(app.home, "library.sqlite");
  addApps(library, ["Only here"]);
  await fileMenu(app, "import_database");
  await app.waitFor("return !!document.querySelector('.dialog-buttons .button.danger');");
  // Nothing is asked, let alone replaced, before the person says so.
  assert.deepEqual((await app.invoke("automation_asked_dialogs")).value, []);
  await answerDialogs(app, copy);
  await click(app, ".dialog-buttons .button.danger");
  await app.waitFor(
    `return document.querySelector('.caption-text')?.textContent === ${JSON.stringify(`Library replaced by ${copy}`)};`,
  );
  assert.equal(
    sql(
      library,
      "SELECT group_concat(title, ',') FROM (SELECT title FROM apps WHERE deleted_at IS NULL ORDER BY title)",
    ),
    "Dice,Loan,Packing list,Tea timer",
  );
  const asked = (await app.invoke("automation_asked_dialogs")).value;
  assert.deepEqual(
    asked.map((d) => [d.mode, d.title]),
    [["open", "Import database"]],
  );
});

test("the report in the dark", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    await exportThenMerge(dark);
    await dark.screenshot(join(screenshotDir, "library-merge-report-dark.png"));
  } finally {
    await dark.close();
  }
});

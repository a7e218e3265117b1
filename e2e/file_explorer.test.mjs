// The file explorer in the real window: make a folder, put a file in the
// library, move it into the folder by dragging, rename it and open it with
// the computer's default app (a recorder registered for the test); a
// document dropped on the message box is read as text and waits as an
// attachment, and so does a stored file picked from the composer's menu.
// Screenshots light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sql = (home, query) => execFileSync("sqlite3", [join(home, "library.sqlite"), query], { encoding: "utf8" }).trim();

async function find(app, css) {
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`);
  return (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
}
const click = async (app, css) => app.post(`/element/${await find(app, css)}/click`);
const type = async (app, css, text) => app.post(`/element/${await find(app, css)}/value`, { text });

// A data folder whose default app for text records each path it is given.
function recorderHome() {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-files-"));
  const data = join(home, "xdg-data");
  mkdirSync(join(data, "applications"), { recursive: true });
  const script = join(home, "record-open");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, "opened.log")}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(data, "applications", "record-open.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %f\nMimeType=text/plain;\n`,
  );
  writeFileSync(join(data, "applications", "mimeapps.list"), "[Default Applications]\ntext/plain=record-open.desktop\n");
  return { home, env: { XDG_DATA_HOME: data, XDG_DATA_DIRS: `${data}:/usr/local/share:/usr/share` } };
}

// A stored file put in the library as the intake would leave it.
function storeFile(home, name, text) {
  const hex = Buffer.from(text).toString("hex");
  sql(
    home,
    `INSERT INTO vfiles(name, mime, size, sha256, created_at, updated_at) VALUES ('${name}', 'text/plain', ${text.length}, lower(hex(randomblob(32))), 1700000000, 1700000000);
     INSERT INTO vfile_data(file_id, data) VALUES (last_insert_rowid(), x'${hex}');`,
  );
  return Number(sql(home, `SELECT id FROM vfiles WHERE name = '${name}'`));
}

async function openExplorer(app) {
  await click(app, ".menu[data-menu=view] .menu-title");
  await click(app, ".menu-popup [data-item=files]");
  await app.waitFor("return !!document.querySelector('.files-card') && !document.querySelector('.files-card[aria-busy]');");
}

// Drags with the page's own events: what the explorer reads is the same.
const drag = (app, from, to) =>
  app.run(
    `const data = new DataTransfer();
     const from = document.querySelector(args[0]), to = document.querySelector(args[1]);
     from.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: data }));
     to.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data }));
     to.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));`,
    from,
    to,
  );

let app;
let place;
before(async () => {
  place = recorderHome();
  app = await startApp({ scheme: "light", home: place.home, env: place.env });
});
after(() => app?.close());

test("a folder is made, a file moved in by dragging, renamed and opened", async () => {
  const id = storeFile(app.home, "notes.txt", "meeting notes");
  await openExplorer(app);
  await app.waitFor(`return !!document.querySelector('.files-file[data-file="${id}"]');`);

  await click(app, ".files-card button[name=new_folder]");
  await type(app, ".dialog input[name=layout_name], input[name=layout_name]", "Projects");
  await click(app, "button[name=confirm]");
  await app.waitFor("return [...document.querySelectorAll('.files-folder')].some((r) => r.textContent.includes('Projects'));");
  const folder = Number(sql(app.home, "SELECT id FROM vfolders WHERE name = 'Projects'"));

  await drag(app, `.files-file[data-file="${id}"]`, `.files-folder[data-folder="${folder}"]`);
  await app.waitFor(`return !document.querySelector('.files-file[data-file="${id}"]');`);
  assert.equal(sql(app.home, `SELECT folder_id FROM vfiles WHERE id = ${id}`), String(folder));

  await click(app, `.files-folder[data-folder="${folder}"] .files-name`);
  await click(app, `.files-file[data-file="${id}"] .files-name`);
  const name = await find(app, ".files-editor input[name=file_name]");
  await app.post(`/element/${name}/clear`, {});
  await app.post(`/element/${name}/value`, { text: "plan.txt" });
  await click(app, ".files-editor button[name=save_file]");
  await app.waitFor(`return document.querySelector('.files-file[data-file="${id}"]')?.textContent.includes('plan.txt');`);
  assert.equal(sql(app.home, `SELECT name FROM vfiles WHERE id = ${id}`), "plan.txt");
  assert.match(await app.run("return document.querySelector('.files-path').textContent;"), /Projects/);
  await app.screenshot(join(screenshotDir, "file-explorer-light.png"));

  await click(app, `.files-file[data-file="${id}"] button[name=open_file]`);
  const log = join(app.home, "opened.log");
  await app.waitFor(`return window.doskelCall('vfiles_list', { query: 'plan' }).then((f) => f[0].open_count === 1);`);
  for (let i = 0; i < 600 && !existsSync(log); i++) await new Promise((r) => setTimeout(r, 50));
  const opened = readFileSync(log, "utf8").trim();
  assert.ok(opened.endsWith(join("brisel-files", String(id), "plan.txt")), opened);
  assert.equal(readFileSync(opened, "utf8"), "meeting notes");
});

test("a document dropped on the message box waits as an attachment", async () => {
  await app.run("document.querySelector('.card-close')?.click();");
  await app.waitFor("return !document.querySelector('.files-card');");
  await app.run(
    `const data = new DataTransfer();
     data.items.add(new File(["Agenda: budget"], "agenda.md", { type: "text/markdown" }));
     const box = document.querySelector("form.composer");
     box.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));`,
  );
  await app.waitFor("return document.querySelector('.attached-document')?.textContent.includes('agenda.md');");
  // The menu of the newest stored files puts one's text beside it.
  await click(app, "button[name=recent_files]");
  await app.waitFor("return !!document.querySelector('.composer-files-menu [data-file]');");
  await app.screenshot(join(screenshotDir, "composer-files-menu-light.png"));
  await click(app, ".composer-files-menu [data-file]");
  await app.waitFor("return [...document.querySelectorAll('.attached-document')].some((d) => d.textContent.includes('plan.txt'));");
  await app.screenshot(join(screenshotDir, "composer-attached-light.png"));
});

test("the explorer and the databases card in the dark", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    storeFile(dark.home, "budget.csv", "a,b\n1,2\n");
    await openExplorer(dark);
    await dark.waitFor("return document.querySelectorAll('.files-file').length === 1;");
    await click(dark, ".files-file .files-name");
    await dark.screenshot(join(screenshotDir, "file-explorer-dark.png"));
    await dark.run("document.querySelector('.card-close')?.click();");
    await click(dark, ".menu[data-menu=tools] .menu-title");
    await click(dark, ".menu-popup [data-item=databases]");
    await dark.waitFor("return !!document.querySelector('.databases-card .databases-empty');");
    await dark.screenshot(join(screenshotDir, "databases-dark.png"));
  } finally {
    await dark.close();
  }
});

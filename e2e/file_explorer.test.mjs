// The file explorer in the real window: drop a file on it, make a folder,
// move the file into the folder by dragging, rename it and open it with the
// computer's default app (a recorder registered for the test), and drop
// another into the folder shown; a document dropped on the message box is
// read as text and waits as an attachment, one with no text is stored, and
// a stored file picked from the composer's menu waits too; a stored HEIC
// photo becomes a JPEG. Screenshots light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sql = (home, query) =>
  execFileSync("sqlite3", [join(home, "library.sqlite"), query], { encoding: "utf8" }).trim();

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
  writeFileSync(
    join(data, "applications", "mimeapps.list"),
    "[Default Applications]\ntext/plain=record-open.desktop\n",
  );
  return { home, env: { XDG_DATA_HOME: data, XDG_DATA_DIRS: `${data}:/usr/local/share:/usr/share` } };
}

// A HEIC photo stored as it was before the intake turned such photos into
// JPEGs: only written to the library can it still be there.
function storeHeic(home, name) {
  const png = join(home, "red.png");
  const heic = join(home, "red.heic");
  execFileSync("convert", ["-size", "64x48", "xc:red", `PNG24:${png}`]);
  execFileSync("heif-enc", ["-q", "10", "-p", "preset=ultrafast", "-o", heic, png], { stdio: "ignore" });
  const bytes = readFileSync(heic);
  sql(
    home,
    `INSERT INTO vfiles(name, mime, size, sha256, created_at, updated_at) VALUES ('${name}', 'image/heic', ${bytes.length}, lower(hex(randomblob(32))), 1700000000, 1700000000);
     INSERT INTO vfile_data(file_id, data) VALUES (last_insert_rowid(), x'${bytes.toString("hex")}');`,
  );
  return Number(sql(home, `SELECT id FROM vfiles WHERE name = '${name}'`));
}

// Files from the computer dropped on `css` as the engine delivers them; true
// when the page took both the drag and the drop.
const dropFiles = (app, css, files) =>
  app.run(
    `const data = new DataTransfer();
     for (const [name, text] of args[1]) data.items.add(new File([text], name, { type: "text/plain" }));
     const to = document.querySelector(args[0]);
     const over = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data });
     to.dispatchEvent(over);
     const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data });
     to.dispatchEvent(drop);
     return over.defaultPrevented && drop.defaultPrevented;`,
    css,
    files,
  );
const toastIs = (app, text) =>
  app.waitFor(`return document.querySelector('.toast')?.textContent === ${JSON.stringify(text)};`);
const stored = (home, name) =>
  sql(home, `SELECT count(*) || ':' || coalesce(folder_id, 'top') FROM vfiles WHERE name = '${name}'`);

async function openExplorer(app) {
  await click(app, ".menu[data-menu=view] .menu-title");
  await click(app, ".menu-popup [data-item=files]");
  await app.waitFor(
    "return !!document.querySelector('.files-card') && !document.querySelector('.files-card[aria-busy]');",
  );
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

test("a file is dropped, moved into a new folder by dragging, renamed and opened; one dropped there stays there", async () => {
  await openExplorer(app);
  assert.equal(await dropFiles(app, ".files-card .files-main", [["notes.txt", "meeting notes"]]), true);
  await toastIs(app, "1 added, 0 already stored.");
  await app.waitFor(
    "return [...document.querySelectorAll('.files-file')].some((r) => r.textContent.includes('notes.txt'));",
  );
  assert.equal(stored(app.home, "notes.txt"), "1:top");
  const id = Number(sql(app.home, "SELECT id FROM vfiles WHERE name = 'notes.txt'"));

  await click(app, ".files-card button[name=new_folder]");
  await type(app, ".dialog input[name=layout_name], input[name=layout_name]", "Projects");
  await click(app, "button[name=confirm]");
  await app.waitFor(
    "return [...document.querySelectorAll('.files-folder')].some((r) => r.textContent.includes('Projects'));",
  );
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
  await app.waitFor(
    `return document.querySelector('.files-file[data-file="${id}"]')?.textContent.includes('plan.txt');`,
  );
  assert.equal(sql(app.home, `SELECT name FROM vfiles WHERE id = ${id}`), "plan.txt");
  assert.match(await app.run("return document.querySelector('.files-path').textContent;"), /Projects/);

  // Dropped anywhere on the explorer, even on a folder of the tree, a file
  // goes into the folder shown and nowhere else: the window's own drop
  // leaves it alone.
  assert.equal(await dropFiles(app, `.files-tree-item[data-folder="${folder}"]`, [["minutes.txt", "minutes"]]), true);
  await toastIs(app, "1 added, 0 already stored.");
  await app.waitFor(
    "return [...document.querySelectorAll('.files-file')].some((r) => r.textContent.includes('minutes.txt'));",
  );
  assert.equal(stored(app.home, "minutes.txt"), `1:${folder}`);
  await app.screenshot(join(screenshotDir, "file-explorer-light.png"));

  await click(app, `.files-file[data-file="${id}"] button[name=open_file]`);
  const log = join(app.home, "opened.log");
  await app.waitFor(`return window.doskelCall('vfiles_list', { query: 'plan' }).then((f) => f[0].open_count === 1);`);
  // The recorder's shell makes the file before it writes the line: wait
  // for the whole line.
  const line = () => (existsSync(log) ? readFileSync(log, "utf8") : "");
  for (let i = 0; i < 600 && !line().endsWith("\n"); i++) await new Promise((r) => setTimeout(r, 50));
  const opened = line().trim();
  assert.ok(opened.endsWith(join("brisel-files", String(id), "plan.txt")), opened);
  assert.equal(readFileSync(opened, "utf8"), "meeting notes");
});

test("a document dropped on the message box waits as an attachment", async () => {
  // The card is busy (its close button disabled) until the open it started
  // has answered, which can come after the open count has changed.
  await app.waitFor("return !!document.querySelector('.files-card:not([aria-busy])');");
  await click(app, ".files-card .card-close");
  await app.waitFor("return !document.querySelector('.files-card');");
  await app.run(
    `const data = new DataTransfer();
     data.items.add(new File(["Agenda: budget"], "agenda.md", { type: "text/markdown" }));
     const box = document.querySelector("form.composer");
     box.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));`,
  );
  await app.waitFor("return document.querySelector('.attached-document')?.textContent.includes('agenda.md');");
  // One with no text goes to the stored files instead; a kind the files do
  // not take is refused in words.
  const binary = "\u0000\u0001\u0002binary\u0000";
  assert.equal(
    await dropFiles(app, "form.composer", [
      ["dump.txt", binary],
      ["blob.bin", binary],
    ]),
    true,
  );
  await app.waitFor("return document.querySelector('.attach-failures')?.textContent.includes('blob.bin');");
  assert.match(
    await app.run("return document.querySelector('.attach-failures').textContent;"),
    /blob\.bin: Only images, text/,
  );
  await app.waitFor("return window.doskelCall('vfiles_list', { query: 'dump' }).then((f) => f.length === 1);");
  assert.equal(stored(app.home, "dump.txt"), "1:top");
  assert.ok(!(await app.run("return document.querySelector('.attached-documents').textContent;")).includes("dump.txt"));
  await click(app, "button[name=dismiss_failures]");
  // The menu of the newest stored files puts one's text beside it.
  await click(app, "button[name=recent_files]");
  await app.waitFor("return !!document.querySelector('.composer-files-menu [data-file]');");
  await app.screenshot(join(screenshotDir, "composer-files-menu-light.png"));
  const plan = sql(app.home, "SELECT id FROM vfiles WHERE name = 'plan.txt'");
  await click(app, `.composer-files-menu [data-file="${plan}"]`);
  await app.waitFor(
    "return [...document.querySelectorAll('.attached-document')].some((d) => d.textContent.includes('plan.txt'));",
  );
  await app.screenshot(join(screenshotDir, "composer-attached-light.png"));
});

test("a file dropped on the explorer as it appears goes to the explorer and is listed", async () => {
  // The drop comes in the moment the card is drawn, before its first frame
  // is painted: the card must take it then, not leave it to the window's
  // own drop, which stores it without the card knowing.
  await app.run(
    `window.__early = null;
     const observer = new MutationObserver(() => {
       const card = document.querySelector(".files-card");
       if (!card) return;
       observer.disconnect();
       const data = new DataTransfer();
       data.items.add(new File(["early"], "early.txt", { type: "text/plain" }));
       let taken = false;
       card.parentElement.addEventListener("drop", (e) => (taken = e.defaultPrevented), { once: true });
       card.querySelector(".files-main").dispatchEvent(
         new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
       window.__early = taken;
     });
     observer.observe(document.body, { childList: true, subtree: true });`,
  );
  await openExplorer(app);
  await app.waitFor("return window.__early !== null;");
  assert.equal(await app.run("return window.__early;"), true, "the card took the drop");
  await app.waitFor(
    "return [...document.querySelectorAll('.files-file')].some((r) => r.textContent.includes('early.txt'));",
  );
  assert.equal(stored(app.home, "early.txt"), "1:top");
});

test("a stored HEIC photo becomes a JPEG; the explorer and the databases card in the dark", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    const id = storeHeic(dark.home, "IMG_1.heic");
    await openExplorer(dark);
    await click(dark, `.files-file[data-file="${id}"] .files-name`);
    await find(dark, ".files-editor button[name=convert_heic]");
    await dark.waitFor(`return !!document.querySelector('.files-file[data-file="${id}"]');`);
    await dark.screenshot(join(screenshotDir, "file-explorer-dark.png"));
    await click(dark, ".files-editor button[name=convert_heic]");
    await dark.waitFor("return document.querySelector('.files-file.selected')?.textContent.includes('IMG_1.jpg');");
    assert.equal(sql(dark.home, "SELECT group_concat(name || ' ' || mime) FROM vfiles"), "IMG_1.jpg image/jpeg");
    // A JPEG offers no conversion.
    assert.equal(await dark.run("return !!document.querySelector('.files-editor button[name=convert_heic]');"), false);
    await dark.run("document.querySelector('.card-close')?.click();");
    await click(dark, ".menu[data-menu=tools] .menu-title");
    await click(dark, ".menu-popup [data-item=databases]");
    await dark.waitFor("return !!document.querySelector('.databases-card .databases-empty');");
    await dark.screenshot(join(screenshotDir, "databases-dark.png"));
  } finally {
    await dark.close();
  }
});

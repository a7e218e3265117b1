// Trees of files and archives of apps in the real window: a ZIP archive
// dropped on the file explorer shows its progress, then its folder, and
// dropping it again finds every file stored; a folder of the computer is
// imported whole through the explorer (its dialog answered by the driven
// run's test command); a ZIP of app pages comes into the library from the
// File menu; an archive dropped on the message box is unpacked as well.
// Screenshots light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import JSZip from "jszip";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sql = (home, query) =>
  execFileSync("sqlite3", [join(home, "library.sqlite"), query], { encoding: "utf8" }).trim();

async function find(app, css) {
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`);
  return (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
}
const click = async (app, css) => app.post(`/element/${await find(app, css)}/click`);
const answerDialogs = (app, ...paths) =>
  app.run(
    "return window.doskelInvoke('automation_answer_dialogs', { answers: args[0] });",
    paths.map((p) => pathToFileURL(p).href),
  );
const waitText = (app, css, text) =>
  app
    .waitFor(`return document.querySelector(${JSON.stringify(css)})?.textContent === ${JSON.stringify(text)};`)
    .catch(async (failure) => {
      const seen = await app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
      throw new Error(`${failure.message} (${css}: ${JSON.stringify(seen)})`);
    });

async function tripZip() {
  const zip = new JSZip();
  zip.file("Trip/a.txt", "first day");
  zip.file("Trip/b.md", "# Second day\n");
  zip.file("Trip/maps/route.csv", "from,to\nA,B\n");
  zip.file("Trip/ticket.pdf", "%PDF-1.4");
  zip.file("__MACOSX/Trip/._a.txt", "fork");
  return (await zip.generateAsync({ type: "nodebuffer", compression: "DEFLATE" })).toString("base64");
}

// Every text the toast shows, in order, from before the drop on.
const RECORD_TOASTS = `
  window.__toasts = [];
  new MutationObserver(() => {
    const text = document.querySelector(".toast")?.textContent;
    if (text && window.__toasts.at(-1) !== text) window.__toasts.push(text);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

// The archive dropped on `css` as the engine delivers a dropped file.
const dropZip = (app, css, name, base64) =>
  app.run(
    `const bytes = Uint8Array.from(atob(args[2]), (c) => c.charCodeAt(0));
     const data = new DataTransfer();
     data.items.add(new File([bytes], args[1], { type: "application/zip" }));
     const to = document.querySelector(args[0]);
     const over = new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data });
     to.dispatchEvent(over);
     const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data });
     to.dispatchEvent(drop);
     return over.defaultPrevented && drop.defaultPrevented;`,
    css,
    name,
    base64,
  );

async function openExplorer(app) {
  await click(app, ".menu[data-menu=view] .menu-title");
  await click(app, ".menu-popup [data-item=files]");
  await app.waitFor(
    "return !!document.querySelector('.files-card') && !document.querySelector('.files-card[aria-busy]');",
  );
}
const folderShown = (app, name) =>
  app.waitFor(
    `return [...document.querySelectorAll('.files-folder')].some((r) => r.textContent.includes(${JSON.stringify(name)}));`,
  );

let light;
let dark;
before(async () => {
  light = await startApp({ scheme: "light" });
});
after(async () => {
  await light?.close();
  await dark?.close();
});

test("a dropped ZIP shows its progress, then its folder; dropped again, every file is already stored", async () => {
  const zip = await tripZip();
  await openExplorer(light);
  await light.run(RECORD_TOASTS);
  assert.equal(await dropZip(light, ".files-card .files-main", "Trip.zip", zip), true);
  await waitText(light, ".toast", "3 added, 0 already stored. 1 skipped.");
  await folderShown(light, "Trip");
  const toasts = await light.run("return window.__toasts;");
  assert.ok(
    toasts.some((text) => /^Trip\.zip: [1-4]\/4$/.test(text)),
    JSON.stringify(toasts),
  );
  assert.equal(toasts.at(-1), "3 added, 0 already stored. 1 skipped.");
  assert.equal(
    sql(
      light.home,
      "SELECT group_concat(f.name || '@' || d.name, ' ') FROM (SELECT * FROM vfiles ORDER BY name) f JOIN vfolders d ON d.id = f.folder_id",
    ),
    "a.txt@Trip b.md@Trip route.csv@maps",
  );
  await light.screenshot(join(screenshotDir, "zip-drop-light.png"));

  assert.equal(await dropZip(light, ".files-card .files-main", "Trip.zip", zip), true);
  await waitText(light, ".toast", "0 added, 3 already stored. 1 skipped.");
  assert.equal(sql(light.home, "SELECT count(*) FROM vfolders WHERE name = 'Trip'"), "1");
});

test("a folder of the computer is imported whole from the explorer", async () => {
  const folder = join(light.home, "Notes 2026");
  mkdirSync(join(folder, "work"), { recursive: true });
  writeFileSync(join(folder, "todo.md"), "- call\n");
  writeFileSync(join(folder, ".hidden.txt"), "no");
  writeFileSync(join(folder, "work", "plan.txt"), "plan");
  await answerDialogs(light, folder);
  await click(light, ".files-card button[name=import_folder]");
  await waitText(light, ".toast", "2 added, 0 already stored.");
  await folderShown(light, "Notes 2026");
  assert.equal(
    sql(
      light.home,
      "SELECT group_concat(name, ' ') FROM (SELECT name FROM vfiles WHERE name IN ('todo.md', 'plan.txt', '.hidden.txt') ORDER BY name)",
    ),
    "plan.txt todo.md",
  );
});

test("a ZIP of apps comes into the library from the File menu; the explorer after a drop in the dark", async () => {
  const apps = new JSZip();
  apps.file("Site/INDEX.HTM", "<!doctype html><p>index</p>");
  apps.file("../escape.html", "<p>out</p>");
  apps.file("notes.txt", "not an app");
  const path = join(light.home, "apps.zip");
  writeFileSync(path, await apps.generateAsync({ type: "nodebuffer", compression: "DEFLATE" }));
  await light.run("document.querySelector('.files-card .card-close')?.click();");
  await light.waitFor("return !document.querySelector('.files-card');");
  // On the message box an archive is unpacked too, not read as a document.
  const notes = new JSZip();
  notes.file("minutes.txt", "minutes");
  const notesZip = (await notes.generateAsync({ type: "nodebuffer" })).toString("base64");
  assert.equal(await dropZip(light, "form.composer", "Meeting.zip", notesZip), true);
  await waitText(light, ".toast", "1 added, 0 already stored.");
  assert.equal(
    sql(light.home, "SELECT d.name FROM vfiles f JOIN vfolders d ON d.id = f.folder_id WHERE f.name = 'minutes.txt'"),
    "Meeting",
  );

  await answerDialogs(light, path);
  await click(light, ".menu[data-menu=file] .menu-title");
  await click(light, ".menu-popup [data-item=import_apps]");
  await waitText(light, ".caption .caption-text", "1 added, 0 already in the library, 1 skipped.");
  assert.equal(sql(light.home, "SELECT title FROM apps WHERE html LIKE '%index%'"), "INDEX");

  dark = await startApp({ scheme: "dark" });
  await openExplorer(dark);
  assert.equal(await dropZip(dark, ".files-card .files-main", "Trip.zip", await tripZip()), true);
  await waitText(dark, ".toast", "3 added, 0 already stored. 1 skipped.");
  await folderShown(dark, "Trip");
  await dark.screenshot(join(screenshotDir, "zip-drop-dark.png"));
});

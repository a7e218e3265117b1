// Files into the store in the real window: two files dropped on the window
// travel one by one as raw bodies and are stored, the same drop again finds
// both already there, and a folder is shared through the Shared folders
// card (its dialog answered by the driven run's test command). Screenshots
// light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const find = async (app, css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (app, css) => app.post(`/element/${await find(app, css)}/click`);
const still = () => new Promise((r) => setTimeout(r, 400));

// A drop as the engine delivers it: a DataTransfer holding two files.
const DROP_TWO = `
  const transfer = new DataTransfer();
  transfer.items.add(new File(["id,name\\n1,Ada\\n"], "people.csv", { type: "text/csv", lastModified: 86400999 }));
  transfer.items.add(new File(["# Notes\\n"], "R\\u00e9sum\\u00e9.md", { type: "text/markdown" }));
  const over = new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true });
  document.body.dispatchEvent(over);
  const drop = new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true });
  document.body.dispatchEvent(drop);
  return over.defaultPrevented && drop.defaultPrevented;`;

const toastIs = (app, text) =>
  app
    .waitFor(`return document.querySelector('.toast')?.textContent === ${JSON.stringify(text)};`)
    .catch(async (failure) => {
      const seen = await app.run("return document.querySelector('.toast')?.textContent ?? null;");
      throw new Error(`${failure.message} (toast: ${JSON.stringify(seen)})`);
    });

async function shareFolder(app) {
  const folder = join(app.home, "Holiday Photos");
  mkdirSync(folder, { recursive: true });
  await app.run("return window.doskelInvoke('automation_answer_dialogs', { answers: args[0] });", [
    pathToFileURL(folder).href,
  ]);
  await click(app, ".menu[data-menu=view] .menu-title");
  await click(app, ".menu-popup [data-item=shared_folders]");
  await app.waitFor("return !!document.querySelector('.shared-folders-card');");
  await click(app, ".shared-folders-card .card-actions button:first-child");
  await app
    .waitFor("return document.querySelector('.shared-folders-card input')?.value === 'holiday-photos';")
    .catch(async (failure) => {
      // What the card and the dialogs show, to tell a lost click from a
      // dialog that was never asked or a refused pick.
      const card = await app.run(
        "const card = document.querySelector('.shared-folders-card'); return card ? card.innerText : null;",
      );
      const asked = await app.invoke("automation_asked_dialogs");
      throw new Error(`${failure.message} (card: ${JSON.stringify(card)}, dialogs: ${JSON.stringify(asked)})`);
    });
  return folder;
}

let light;
let dark;
before(async () => {
  light = await startApp({ scheme: "light" });
});
after(async () => {
  await light?.close();
  await dark?.close();
});

test("two dropped files are stored through the raw-body path, and again are found stored", async () => {
  assert.equal(await light.run(DROP_TWO), true);
  await toastIs(light, "2 added, 0 already stored.");
  // What arrived is what was dropped, name and bytes.
  const first = await light.run("return window.doskelCall('vfile_picture', { id: 1 });");
  assert.deepEqual(first, { mime: "text/csv", data: Buffer.from("id,name\n1,Ada\n").toString("base64") });
  const second = await light.run("return window.doskelCall('vfile_picture', { id: 2 });");
  assert.equal(Buffer.from(second.data, "base64").toString(), "# Notes\n");
  await still();
  await light.screenshot(join(screenshotDir, "file-drop-light.png"));

  assert.equal(await light.run(DROP_TWO), true);
  await toastIs(light, "0 added, 2 already stored.");
});

test("a folder is shared under its proposed name and listed", async () => {
  const folder = await shareFolder(light);
  await click(light, ".shared-folders-card button.primary");
  await light.waitFor(
    "return document.querySelector('.shared-folders-card .list')?.textContent.includes('holiday-photos');",
  );
  const folders = await light.run("return window.doskelCall('get_folders', {});");
  assert.ok(
    folders.some((f) => f.name === "holiday-photos" && f.path === folder),
    JSON.stringify(folders),
  );
  await still();
  await light.screenshot(join(screenshotDir, "shared-folders-light.png"));
});

test("the shared folders card and a drop in the dark", async () => {
  dark = await startApp({ scheme: "dark" });
  await shareFolder(dark);
  await still();
  await dark.screenshot(join(screenshotDir, "shared-folders-dark.png"));
  await click(dark, ".shared-folders-card .card-close");
  assert.equal(await dark.run(DROP_TWO), true);
  await toastIs(dark, "2 added, 0 already stored.");
  await still();
  await dark.screenshot(join(screenshotDir, "file-drop-dark.png"));
});

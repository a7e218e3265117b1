// Saved layouts in the real window: "/layout" opens the Layouts card, the
// screen on the stage is saved under a name, listed, opened from the card,
// a drawing opens empty windows, and a deletion can be undone from the
// caption after the card closed; the View menu opens the card too.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const NEED_TWO =
  "A layout needs at least two windows. Open another one beside the app first, for example with \u201cclock /w\u201d.";

let app;
before(async () => {
  app = await startApp();
  await app.run("window.__done = window.doskelListen('agent://done');");
});
after(() => app?.close());

const still = () => new Promise((r) => setTimeout(r, 400));
const find = async (css, on = app) => (await on.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css, on = app) => on.post(`/element/${await find(css, on)}/click`);
const line = async (text, on = app) =>
  on.post(`/element/${await find("textarea[name=line]", on)}/value`, { text: text + ENTER });
const press = (key, on = app) =>
  on.post("/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
        ],
      },
    ],
  });
const caption = () =>
  app.run(
    "const c = document.querySelector('.caption'); return { text: c.textContent, error: c.classList.contains('caption-error') };",
  );
const waitCaption = (text) =>
  app.waitFor(`return document.querySelector('.caption .caption-text')?.textContent === ${JSON.stringify(text)};`);
const rowNames = () => app.run("return [...document.querySelectorAll('.layout-row')].map((r) => r.dataset.name);");
const lastDone = () => app.run("return window.__done.at(-1)?.text ?? null;");
const waitDone = (text) =>
  app.waitFor(`return window.__done.at(-1)?.text === ${JSON.stringify(text)};`).catch(async (failure) => {
    const seen = await app.run(
      "return { done: window.__done, caption: document.querySelector('.caption').textContent };",
    );
    throw new Error(`${failure.message} ${JSON.stringify(seen)}`);
  });
const layoutNames = async () => (await app.run("return window.doskelCall('layout_list', {});")).map((l) => l.name);
// The task in front's windows: opening a layout over a screen in use leaves
// that screen set aside in a task of its own.
const paneCount = () => app.run("return document.querySelectorAll('.task-stage:not([hidden]) .tiles .pane').length;");

test("/layout save without a window beside an app shows the need as an error in the caption", async () => {
  await line("/layout save");
  await waitCaption(NEED_TWO);
  assert.equal((await caption()).error, true);
  await still();
  await app.screenshot(join(screenshotDir, "layouts-caption-error-light.png"));
  assert.deepEqual(await layoutNames(), ["Single window", "Two columns", "Work"]);
});

test("/layout Work opens the saved layout on the stage", async () => {
  await line("/layout Work");
  await waitDone("Opened the layout \u201cWork\u201d.");
  const { windows } = (await app.run("return window.doskelCall('layout_list', {});")).find((l) => l.name === "Work");
  await app.waitFor(
    `return document.querySelectorAll('.task-stage:not([hidden]) .tiles .pane').length === ${windows};`,
  );
});

test("the screen saved by name is listed in the card and opens from it unchanged by name", async () => {
  await line("/layout save Mine");
  await waitCaption("Saved the layout \u201cMine\u201d.");

  await line("/layout");
  await app.waitFor("return !!document.querySelector('.layouts-card .layout-row[data-name=\"Mine\"]');");
  assert.deepEqual(await rowNames(), ["Single window", "Two columns", "Work", "Mine"]);
  assert.match(await app.run("return document.querySelector('.layouts-subline').textContent;"), /^4 saved layouts$/);
  await click('.layout-row[data-name="Mine"]');
  await app.waitFor("return document.querySelectorAll('.layout-square .layout-pane').length > 1;");
  await still();
  await app.screenshot(join(screenshotDir, "layouts-card-light.png"));

  await click(".layouts-card button[name=use]");
  await waitDone("Opened the layout \u201cMine\u201d.");
  assert.equal(await app.run("return !!document.querySelector('.layouts-card');"), false);
});

test("deleting in the card and closing it keeps Undo in the caption, and Undo brings the layout back", async () => {
  await line("/layout");
  await app.waitFor("return !!document.querySelector('.layout-row[data-name=\"Mine\"]');");
  await click('.layout-row[data-name="Mine"]');
  await click('.layout-row[data-name="Mine"] .layout-row-delete');
  await app.waitFor("return !document.querySelector('.layout-row[data-name=\"Mine\"]');");
  assert.equal(
    await app.run("return document.querySelector('.layouts-subline').textContent;"),
    "Deleted the layout \u201cMine\u201d.Undo",
  );
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.layouts-card');");
  await waitCaption("Deleted the layout \u201cMine\u201d.");
  await click(".caption .caption-action");
  await waitCaption("The layout \u201cMine\u201d is back.");
  assert.ok((await layoutNames()).includes("Mine"));
});

test("Use on a changed drawing opens empty windows", async () => {
  await click(".menu[data-menu=view] .menu-title");
  await click(".menu-popup [data-item=layouts]");
  await app.waitFor("return !!document.querySelector('.layout-row[data-name=\"Two columns\"]');");
  await click('.layout-row[data-name="Two columns"]');
  await click(".layout-outer-below");
  await app.waitFor("return document.querySelectorAll('.layout-square .layout-pane').length === 3;");
  await click(".layouts-card button[name=use]");
  await waitDone("Opened the layout you drew.");
  assert.equal(await paneCount(), 3);
  assert.notEqual(await lastDone(), null);
});

test("the card in the dark set", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    await line("/layout", dark);
    await dark.waitFor("return !!document.querySelector('.layout-row[data-name=\"Work\"]');");
    await click('.layout-row[data-name="Work"]', dark);
    await click(".layout-outer-right", dark);
    await still();
    await dark.screenshot(join(screenshotDir, "layouts-card-dark.png"));
    await click(".layouts-card button[name=save_drawing]", dark);
    await dark.waitFor("return document.activeElement?.name === 'layout_name';");
    await still();
    await dark.screenshot(join(screenshotDir, "layouts-save-question-dark.png"));
    // "Work" is taken: the question over the card offers Replace it, focused.
    await press(ENTER, dark);
    await dark.waitFor("return document.activeElement?.name === 'replace';");
    await still();
    await dark.screenshot(join(screenshotDir, "layouts-name-taken-dark.png"));
    await press(ESCAPE, dark);
    await dark.waitFor("return !document.querySelector('.question') && !!document.querySelector('.layouts-card');");
  } finally {
    await dark.close();
  }
});

// Single apps as files in the real window: the File menu saves the app on
// screen as an app file and opens it again (the dialogs answered by the
// driven run's test command), and importing a file without a request asks
// for a keyword first. A real folder dialog, closed with xdotool, keeps the
// main loop turning while it is open. Screenshots light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { output } from "./support/x_windows.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const WINDOW_0 = '.pane[data-window="0"] iframe';
const still = () => new Promise((r) => setTimeout(r, 400));

const find = async (app, css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (app, css) => app.post(`/element/${await find(app, css)}/click`);
const fileMenu = async (app, item) => {
  await click(app, ".menu[data-menu=file] .menu-title");
  await click(app, `.menu-popup [data-item=${item}]`);
};
const answerDialogs = (app, ...paths) =>
  app.run(
    "return window.doskelInvoke('automation_answer_dialogs', { answers: args[0] });",
    paths.map((p) => (p ? pathToFileURL(p).href : null)),
  );
const askedDialogs = (app) => app.run("return window.doskelInvoke('automation_asked_dialogs', {});");
const waitCaption = (app, text) =>
  app
    .waitFor(`return document.querySelector('.caption .caption-text')?.textContent === ${JSON.stringify(text)};`)
    .catch(async (failure) => {
      const seen = await app.run("return document.querySelector('.caption')?.textContent ?? null;");
      throw new Error(`${failure.message} (caption: ${JSON.stringify(seen)})`);
    });

// A header-less page: its keyword is asked for.
const PLAIN = "<!doctype html><html><head><title>Plain notes</title></head><body><p>notes</p></body></html>";

async function startWithSample(scheme) {
  const app = await startApp({ scheme });
  await app.run("window.__done = window.doskelListen('agent://done');");
  await app.run("return window.doskelCall('open_sample', { task: 1, sample: 'loan', prompt: '' });");
  await app.waitFor("return window.__done.length > 0;");
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(WINDOW_0)});`);
  return app;
}

async function askKeyword(app, name) {
  const path = join(app.home, name);
  writeFileSync(path, PLAIN);
  await answerDialogs(app, path);
  await fileMenu(app, "import_app");
  await app.waitFor("return !!document.querySelector('input[name=layout_name]');");
  return path;
}

let light;
let dark;
before(async () => {
  light = await startWithSample("light");
});
after(async () => {
  await light?.close();
  await dark?.close();
});

test("Save writes the app on screen as an app file, and Open shows it again", async () => {
  const saved = join(light.home, "Saved loan.html");
  await answerDialogs(light, saved);
  await fileMenu(light, "save_app");
  await waitCaption(light, `Saved to ${saved}`);
  const text = readFileSync(saved, "utf8");
  assert.match(text, /^<!-- brisel-app \{"title":"[^"]+","prompt":"[^"]*","saved":"\d{4}-\d\d-\d\d"\} -->\n/);

  await light.run("window.__done.length = 0;");
  await answerDialogs(light, saved);
  await fileMenu(light, "open_app");
  await light.waitFor("return window.__done.length > 0;");
  assert.equal(
    await light.run("return window.__done.at(-1).text;"),
    "Opened `Saved loan.html`. It is in your library now.",
  );
  await light.waitFor(`return !!document.querySelector(${JSON.stringify(WINDOW_0)});`);

  const asked = await askedDialogs(light);
  assert.deepEqual(
    asked.map((d) => [d.mode, d.title, d.filters.map((f) => f.name).join(), d.suggested]),
    [
      ["save", "Save app", "Doskel app", asked[0].suggested],
      ["open", "Open app", "Doskel app", ""],
    ],
  );
  assert.match(asked[0].suggested, /\.html$/);
  await still();
  await light.screenshot(join(screenshotDir, "app-files-opened-light.png"));
});

test("a cancelled Open changes nothing and the database dialog offers its two filters", async () => {
  await answerDialogs(light, null);
  assert.equal(await light.run("return window.doskelCall('open_app', { task: 1 });"), null);
  await answerDialogs(light, null);
  assert.equal(await light.run("return window.doskelCall('pick_database_file', {});"), null);
  const asked = await askedDialogs(light);
  assert.deepEqual(asked.at(-1).filters, [
    { name: "SQLite database", extensions: ["db", "sqlite", "sqlite3", "db3"] },
    { name: "All files", extensions: ["*"] },
  ]);
});

test("importing a file without a request asks a keyword, then keeps the app under it", async () => {
  await askKeyword(light, "Plain notes.html");
  await still();
  await light.screenshot(join(screenshotDir, "app-files-keyword-light.png"));
  await light.post(`/element/${await find(light, "input[name=layout_name]")}/clear`, {});
  await light.post(`/element/${await find(light, "input[name=layout_name]")}/value`, { text: "jottings" + ENTER });
  await waitCaption(light, "Imported \u201cPlain notes\u201d into your library.");
});

test("the keyword question in the dark", async () => {
  dark = await startWithSample("dark");
  await askKeyword(dark, "Plain notes.html");
  await still();
  await dark.screenshot(join(screenshotDir, "app-files-keyword-dark.png"));
});

test("a real folder dialog leaves the main loop running, and closing it answers null", async () => {
  const own = await startApp({ windowManager: true });
  try {
    await own.run(
      "window.__picked = 'waiting'; window.doskelCall('pick_folder', {}).then((p) => (window.__picked = p), (e) => (window.__picked = 'failed: ' + e));",
    );
    const shown = await output(own.display, "xdotool", [
      "search",
      "--sync",
      "--onlyvisible",
      "--name",
      "^Share a folder$",
    ]);
    const dialog = shown.trim().split("\n").at(-1);
    assert.match(dialog, /^\d+$/);
    // Other commands are answered while the dialog is open.
    assert.equal(typeof (await own.run("return window.doskelInvoke('automation_mark', {});")), "number");
    assert.equal(await own.run("return window.__picked;"), "waiting");
    await output(own.display, "xdotool", ["windowactivate", "--sync", dialog]);
    await output(own.display, "xdotool", ["windowfocus", "--sync", dialog]);
    await output(own.display, "xdotool", ["key", "Escape"]);
    await own.waitFor("return window.__picked !== 'waiting';");
    assert.equal(await own.run("return window.__picked;"), null);
  } finally {
    await own.close();
  }
});

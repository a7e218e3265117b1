// The settings card and the account card's warnings in the real window.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
// A real key press on whatever has the focus.
const press = (key) =>
  app.post("/actions", {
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
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const TAB = "\uE004";
const SHIFT = "\uE008";
// Shift+Tab as one chord.
const shiftTab = () =>
  app.post("/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: SHIFT },
          { type: "keyDown", value: TAB },
          { type: "keyUp", value: TAB },
          { type: "keyUp", value: SHIFT },
        ],
      },
    ],
  });
// The focused control's text (a check box's: its label's).
const focused = () =>
  app.run("const active = document.activeElement; return (active?.closest('label') ?? active)?.textContent ?? '';");
// The View menu's "Account…".
const openAccount = async () => {
  await click(".menu[data-menu=view] .menu-title");
  await click(".menu-popup [data-item=account]");
};
const sql = (text) => execFileSync("sqlite3", [join(app.home, "library.sqlite"), text]);

test("the settings card opens with /settings, sends a new language and draws it", async () => {
  await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/settings" + ENTER });
  await app.waitFor("return !!document.querySelector('.settings-card select[name=language]');");

  await app.run(`const select = document.querySelector(".settings-card select[name=language]");
    select.value = "de";
    select.dispatchEvent(new Event("change", { bubbles: true }));`);
  await app.waitFor("return document.documentElement.lang === 'de';");
  assert.equal(await app.run("return document.querySelector('.settings-card select[name=language]').value;"), "de");
  const status = await app.run("return window.doskelCall('get_status', {});");
  assert.equal(status.language, "de");
  assert.match(readFileSync(join(app.home, "config.toml"), "utf8"), /language = "de"/);
  await app.waitFor("return document.querySelector('.settings-card h2')?.textContent === 'Einstellungen';");

  // The automatic choice follows the desktop, English here.
  await app.run(`const select = document.querySelector(".settings-card select[name=language]");
    select.value = "";
    select.dispatchEvent(new Event("change", { bubbles: true }));`);
  await app.waitFor(
    "return document.documentElement.lang === 'en' && document.querySelector('.settings-card h2')?.textContent === 'Settings';",
  );
  assert.equal((await app.run("return window.doskelCall('get_status', {});")).language, null);
});

test("the citations switch makes scholar the default and back", async () => {
  const defaultPrompt = async () =>
    (await app.run("return window.doskelCall('list_system_prompts', {});")).prompts.find((p) => p.default).id;
  assert.equal(await defaultPrompt(), "compact");
  await click(".settings-card input[name=citations]");
  await app.waitFor(
    "return document.querySelector('.settings-card input[name=citations]').checked && !document.querySelector('.settings-card fieldset').disabled;",
  );
  assert.equal(await defaultPrompt(), "scholar");
  await click(".settings-card input[name=citations]");
  await app.waitFor(
    "return !document.querySelector('.settings-card input[name=citations]').checked && !document.querySelector('.settings-card fieldset').disabled;",
  );
  assert.equal(await defaultPrompt(), "compact");
});

test("a command that fails shows its text and puts the control back", async () => {
  // A folder where the settings file belongs: no save can succeed.
  rmSync(join(app.home, "config.toml"), { force: true });
  mkdirSync(join(app.home, "config.toml"));
  assert.equal(await app.run("return document.querySelector('.settings-card input[name=coach_ask]').checked;"), false);
  await click(".settings-card input[name=coach_ask]");
  await app.waitFor(
    "return /^Could not save settings: /.test(document.querySelector('.settings-card [role=alert]')?.textContent ?? '');",
  );
  assert.equal(await app.run("return document.querySelector('.settings-card input[name=coach_ask]').checked;"), false);
  assert.equal((await app.run("return window.doskelCall('get_status', {});")).coach_ask, false);
  rmSync(join(app.home, "config.toml"), { recursive: true });
  await press(ESCAPE); // Escape closes the card
  await app.waitFor("return !document.querySelector('.settings-card');");
});

test("deleting every app asks first, with Cancel the default", async () => {
  sql(
    "INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) VALUES ('a clock', 'a clock', 'Clock', '<p>', 1, 1, 1)",
  );
  await openAccount();
  await app.waitFor("return document.querySelector('.account-card button[name=delete_apps]')?.disabled === false;");
  await click(".account-card button[name=delete_apps]");
  await app.waitFor("return !!document.querySelector('[role=alertdialog]');");
  assert.equal(
    await app.run("return document.querySelector('[role=alertdialog] h3').textContent;"),
    "Delete everything?",
  );
  assert.equal(
    await app.run("return document.querySelector('[role=alertdialog] p').textContent;"),
    "This will permanently delete all 1 saved apps. They cannot be recovered. They are gone forever, with no undo and no trash. Your prompt history is kept.",
  );
  assert.equal(await app.run("return document.activeElement.textContent;"), "Cancel");
  await press(ENTER);
  await app.waitFor("return !document.querySelector('[role=alertdialog]');");
  assert.equal((await app.run("return window.doskelCall('get_settings', {});")).saved_apps, 1);

  await click(".account-card button[name=delete_apps]");
  await app.waitFor("return !!document.querySelector('[role=alertdialog]');");
  await click("[role=alertdialog] button.danger");
  await app.waitFor("return document.querySelector('.account-card button[name=delete_apps]').disabled === true;");
  assert.equal((await app.run("return window.doskelCall('get_settings', {});")).saved_apps, 0);
});

test("deleting every file needs the box ticked, and Enter never confirms", async () => {
  sql("INSERT INTO vfolders(name, created_at, updated_at) VALUES ('docs', 1, 1)");
  await click(".account-card .card-close");
  await openAccount();
  await app.waitFor(
    "return document.querySelector('.account-card .file-counts')?.textContent === '0 files in 1 folders';",
  );
  await click(".account-card button[name=delete_files]");
  await app.waitFor("return !!document.querySelector('[role=alertdialog]');");
  assert.equal(
    await app.run("return document.querySelector('[role=alertdialog] h3').textContent;"),
    "Delete all your files?",
  );
  assert.equal(await app.run("return document.activeElement.textContent;"), "Cancel");
  assert.equal(await app.run("return document.querySelector('[role=alertdialog] button.danger').disabled;"), true);

  await click("[role=alertdialog] input[type=checkbox]");
  assert.equal(await app.run("return document.querySelector('[role=alertdialog] button.danger').disabled;"), false);
  // Enter on the ticked box or on the delete button itself does nothing.
  await press(ENTER);
  await app.run("document.querySelector('[role=alertdialog] button.danger').focus();");
  await press(ENTER);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await app.run("return !!document.querySelector('[role=alertdialog]');"), true);
  assert.deepEqual(await app.run("return window.doskelCall('count_files', {});"), { files: 0, folders: 1 });

  await click("[role=alertdialog] button.danger");
  await app.waitFor(
    "return document.querySelector('.account-card .file-counts')?.textContent === '0 files in 0 folders';",
  );
  assert.equal(
    await app.run("return document.querySelector('.account-card button[name=delete_files]').disabled;"),
    true,
  );
});

test("both warnings open with Cancel focused 20 times over, keep Tab inside and close on Escape", async () => {
  sql(
    "INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) VALUES ('a timer', 'a timer', 'Timer', '<p>', 1, 1, 1)",
  );
  sql("INSERT INTO vfolders(name, created_at, updated_at) VALUES ('notes', 1, 1)");
  await click(".account-card .card-close");
  await app.waitFor("return !document.querySelector('.account-card');");
  await openAccount();
  await app.waitFor(`return document.querySelector('.account-card button[name=delete_apps]')?.disabled === false
    && document.querySelector('.account-card button[name=delete_files]')?.disabled === false;`);
  // Whatever looks at the page the moment a warning is in it finds Cancel focused.
  await app.run(`window.__focusAtOpen = [];
    new MutationObserver(() => {
      const dialog = document.querySelector("[role=alertdialog]");
      if (dialog && dialog !== window.__lastDialog) {
        window.__lastDialog = dialog;
        window.__focusAtOpen.push(document.activeElement?.textContent ?? "");
      }
    }).observe(document.body, { childList: true, subtree: true });`);

  const SPACE = " ";
  for (let i = 0; i < 20; i++) {
    for (const which of ["apps", "files"]) {
      const opener = `.account-card button[name=delete_${which}]`;
      // Opened by a click, by Enter or by Space on the button.
      const way = i % 3;
      if (way === 0) await click(opener);
      else {
        await app.run(`document.querySelector(${JSON.stringify(opener)}).focus();`);
        await press(way === 1 ? ENTER : SPACE);
      }
      await app.waitFor("return !!document.querySelector('[role=alertdialog]');");
      assert.equal(await focused(), "Cancel", `${which}, opening ${i + 1}`);
      if (i === 0) {
        // Tab and Shift+Tab cycle inside the dialog.
        const cycle =
          which === "apps" ? ["Delete forever", "Cancel"] : ["I understand my files will be deleted forever", "Cancel"];
        for (const expected of cycle) {
          await press(TAB);
          assert.equal(await focused(), expected);
        }
        await shiftTab();
        assert.equal(await focused(), cycle[0]);
        await shiftTab();
        assert.equal(await focused(), "Cancel");
      }
      // Closed by Escape, by Enter on Cancel, or by a click on Cancel.
      if (i % 3 === 0) await press(ESCAPE);
      else if (i % 3 === 1) await press(ENTER);
      else await click("[role=alertdialog] button.default");
      await app.waitFor("return !document.querySelector('[role=alertdialog]');");
      assert.equal(
        await app.run(`return document.activeElement === document.querySelector(${JSON.stringify(opener)});`),
        true,
        `the focus is back on the button, ${which}, closing ${i + 1}`,
      );
    }
  }
  const seen = await app.run("return window.__focusAtOpen;");
  assert.equal(seen.length, 40);
  assert.deepEqual([...new Set(seen)], ["Cancel"]);
  // Nothing was deleted.
  assert.equal((await app.run("return window.doskelCall('get_settings', {});")).saved_apps, 1);
  assert.deepEqual(await app.run("return window.doskelCall('count_files', {});"), { files: 0, folders: 1 });
});

test("/model-tools turns run_command back on", async () => {
  await click(".account-card .card-close");
  await app.waitFor("return !document.querySelector('.account-card');");
  await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/model-tools" + ENTER });
  await app.waitFor("return !!document.querySelector('.model-tools-card input[name=run_command]');");
  assert.equal(
    await app.run("return document.querySelector('.model-tools-card input[name=run_command]').checked;"),
    false,
  );
  assert.equal(
    await app.run("return document.querySelector('.model-tools-card input[name=render_ui]').disabled;"),
    true,
  );
  await click(".model-tools-card input[name=run_command]");
  await app.waitFor("return window.doskelCall('get_model_tools', {}).then((v) => v.off.length === 0);");
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.model-tools-card');");
});

// Opening apps from the library window in the real window: the first app
// fills the fresh task; with multitasking on, a second one gets a task of its
// own beside it instead of replacing the first; an app already on a task's
// screen brings that task to the front; with multitasking off the app in
// front is replaced and a note says which one went. Screenshots light and
// dark.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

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

for (const scheme of ["light", "dark"]) {
  describe(`opening from the library (${scheme})`, () => {
    let app;
    before(async () => {
      app = await startApp({ scheme });
      fillLibrary(app.home);
    });
    after(async () => {
      await app?.close();
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const idOf = (title) => sql(app.home, `SELECT id FROM apps WHERE title = '${title}'`);
    const tabs = () =>
      app.run(
        "return [...document.querySelectorAll('.task-tab')].map((t) => [Number(t.dataset.task), t.querySelector('.task-name').textContent]);",
      );
    const front = () =>
      app.run("return Number(document.querySelector('.task-tab[aria-selected=true]')?.dataset.task);");
    const openFromLibrary = async (title) => {
      await click(".menu[data-menu=view] .menu-title");
      await click(".menu-popup [data-item=library]");
      await app.waitFor("return document.querySelectorAll('.library-card .library-tile').length === 3;");
      await click(`.library-tile[data-app="${idOf(title)}"]`);
      await app.waitFor("return !document.querySelector('.library-card');");
    };
    const shows = (task, title) =>
      app.waitFor(
        `return document.querySelector('.task-stage[data-task="${task}"] .pane[data-window="0"]')?.getAttribute('aria-label') === ${JSON.stringify(title)};`,
      );

    test("a second app gets its own task, an app on screen brings its task forward, and a replaced one is named", async () => {
      await openFromLibrary("Tea timer");
      await shows(1, "Tea timer");
      assert.deepEqual(await tabs(), [[1, "Tea timer"]]);

      // The tea timer stays where it is; the packing list comes beside it.
      await openFromLibrary("Packing list");
      await app.waitFor("return document.querySelectorAll('.task-tab').length === 2;");
      const [, second] = (await tabs()).map(([task]) => task);
      await shows(second, "Packing list");
      assert.equal(await front(), second);
      await shows(1, "Tea timer");
      await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
      await app.screenshot(join(screenshotDir, `library-open-beside-${scheme}.png`));

      // Already on screen: its task comes to the front, nothing is opened.
      await openFromLibrary("Tea timer");
      await app.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '1';");
      assert.equal((await tabs()).length, 2);

      // With one task at a time, the app in front is replaced, and said so.
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/mode single" + ENTER });
      // The other task closes once that is confirmed.
      await app.waitFor("return !!document.querySelector('.dialog .button.danger');");
      await click(".dialog .button.danger");
      await app.waitFor(`return !document.querySelector('.task-tab[data-task="${second}"]');`);
      await app.waitFor("return /Single task/.test(document.querySelector('.status-line')?.textContent ?? '');");
      await openFromLibrary("Dice");
      await shows(1, "Dice");
      await app.waitFor("return !!document.querySelector('.toast');");
      assert.equal(
        await app.run("return document.querySelector('.toast').textContent;"),
        "Opened \u201cDice\u201d in place of \u201cTea timer\u201d.",
      );
      await app.screenshot(join(screenshotDir, `library-open-replaced-${scheme}.png`));
    });
  });
}

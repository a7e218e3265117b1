// The cards about the app on screen in the real window, against a stand-in
// for the Anthropic Messages service: renaming through the details card
// (the window's title follows), and the source view, into which an
// explanation streams and whose bold "Lines" links scroll the code. The app
// page on screen never sees the explanation. Screenshots light and dark.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const WINDOW_0 = '.pane[data-window="0"]';
const SECRET = "explained-only-to-the-person";

// A page of 200 numbered lines, so the code scrolls.
const LONG_PAGE =
  "<!doctype html>\n<html><head><title>Rows</title></head><body>\n" +
  Array.from({ length: 200 }, (_, i) => `<p id="row${i + 1}">Row ${i + 1}</p>`).join("\n") +
  "\n</body></html>\n";

// The source view's selection is a text field's, which the engine may set
// anew when its window takes the keyboard: a display of its own, so another
// test's window never does.
const start = (anthropic, scheme) =>
  startApp({
    scheme,
    ownDisplay: true,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });

for (const scheme of ["light", "dark"]) {
  describe(`the app's details and code (${scheme})`, () => {
    let app;
    let anthropic;
    before(async () => {
      anthropic = await startAnthropic();
      app = await start(anthropic, scheme);
      await app.run("window.__done = window.doskelListen('agent://done');");
    });
    after(async () => {
      await app?.close();
      await anthropic?.close();
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const text = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
    const done = () => app.run("return window.__done.length;");
    // Runs `body` inside window 0's page, on its own origin.
    const inPage = async (body) => {
      await app.waitFor(`return !!document.querySelector('${WINDOW_0} iframe');`);
      await app.post("/frame", { id: { [ELEMENT]: await find(`${WINDOW_0} iframe`) } });
      try {
        await app.waitFor("return document.readyState === 'complete';");
        return await app.run(body);
      } finally {
        await app.post("/frame/parent");
      }
    };

    test("the details card renames the app on screen", async () => {
      await app.waitFor("return document.querySelectorAll('.sample-chip').length > 0;");
      const sample = await app.run("return document.querySelector('.sample-chip').dataset.sample;");
      await app.run("return window.doskelCall('open_sample', { task: 1, sample: args[0], prompt: '' });", sample);
      await app.waitFor("return window.__done.length === 1;");
      // The code is saved as the app's next version and shown at once.
      const before = await done();
      const opened = await app.run(
        "return window.doskelCall('save_current_app_source', { task: 1, html: args[0] });",
        LONG_PAGE,
      );
      assert.equal(typeof opened.title, "string");
      await app.waitFor(`return window.__done.length > ${before};`);
      assert.match(
        await app.run("return window.__done.at(-1).text;"),
        /^Your changes to the code are saved as version 2, now the current app\.$/,
      );

      await click(`${WINDOW_0} .window-app-details`);
      await app.waitFor("return !!document.querySelector('.app-details-card input[name=app_name]');");
      assert.equal(await app.run("return document.activeElement?.name;"), "app_name");
      await app.run("const i = document.querySelector('.app-details-card input[name=app_name]'); i.select();");
      await type(".app-details-card input[name=app_name]", "  Row   keeper ");
      await click(".app-details-card button[name=rename]");
      await app.waitFor(`return document.querySelector('${WINDOW_0} .window-title')?.textContent === 'Row keeper';`);
      assert.equal(await text(".app-details-card .card-header h2"), "About \u201cRow keeper\u201d");
      assert.equal((await app.run("return window.doskelCall('app_citations', { task: 1 });")).title, "Row keeper");
      assert.equal(await text(".app-details-card .app-no-sources"), "This app cites no sources.");
      await app.screenshot(join(screenshotDir, `app-details-${scheme}.png`));

      // Blank names are refused in the card's error line.
      await app.run("document.querySelector('.app-details-card input[name=app_name]').select();");
      await type(".app-details-card input[name=app_name]", "<b>\uE007");
      await app.waitFor(
        "return document.querySelector('.app-details-card .card-error')?.textContent === 'The name cannot be empty.';",
      );
      await type(".app-details-card input[name=app_name]", "\uE00C");
      await app.waitFor("return !document.querySelector('.app-details-card');");
    });

    test("an explanation streams into the source view and its line links scroll the code", async () => {
      await inPage(
        "window.__heard = []; window.addEventListener('message', (e) => window.__heard.push(JSON.stringify(e.data))); return true;",
      );
      await click(`${WINDOW_0} .window-app-code`);
      await app.waitFor("return !!document.querySelector('.app-source-card textarea.code-text');");
      assert.equal(
        await app.run("return document.querySelector('.app-source-card textarea').value.split('\\n').length > 150;"),
        true,
      );
      assert.equal(
        await app.run("return document.querySelector('.app-source-card button[name=save_code]').disabled;"),
        true,
      );

      const row = await app.run(
        "return document.querySelector('.app-source-card textarea').value.split('\\n').findIndex((l) => l.includes('Row 150')) + 1;",
      );
      assert.ok(row > 100, `row 150 is on line ${row}`);
      // Held after the first piece: what shows then came from the stream.
      anthropic.reply(
        textReply([
          `The page lists rows (${SECRET}).`,
          `\n\n**Lines ${row}\u2013${row + 3}** show `,
          "the rows past the middle.\n",
        ]),
        { holdAfter: 3 },
      );
      await click(".app-source-card button[name=explain]");
      await app.waitFor(`return document.querySelector('.explain-text')?.textContent.includes('The page lists rows');`);
      assert.equal(await app.run("return !!document.querySelector('.explain-lines');"), false);
      anthropic.release();
      await app.waitFor(
        "return !!document.querySelector('.explain-lines') && !document.querySelector('.explain-writing');",
      );
      assert.equal(await text(".explain-lines"), `Lines ${row}\u2013${row + 3}`);
      const sent = anthropic.requests().at(-1).json;
      assert.match(sent.system.map((b) => b.text).join(""), /^You explain the code of a small web app/);
      assert.equal(sent.max_tokens, 16000);

      assert.equal(await app.run("return document.querySelector('.app-source-card textarea').scrollTop;"), 0);
      await click(".explain-lines");
      await app.waitFor("return document.querySelector('.app-source-card textarea').scrollTop > 0;");
      // Line `row` is the first one shown.
      assert.equal(
        await app.run(
          "const a = document.querySelector('.app-source-card textarea'); const h = parseFloat(getComputedStyle(a).lineHeight); return Math.round(a.scrollTop / h) + 1;",
        ),
        row,
      );
      assert.equal(
        await app.run(
          "return document.querySelector('.code-gutter').scrollTop === document.querySelector('.app-source-card textarea').scrollTop;",
        ),
        true,
      );
      const selected = await app.run(
        "const a = document.querySelector('.app-source-card textarea'); return a.value.slice(a.selectionStart, a.selectionEnd);",
      );
      assert.equal(selected.split("\n").length, 4);
      assert.ok(selected.includes("Row 150"), selected);
      await app.screenshot(join(screenshotDir, `app-source-explained-${scheme}.png`));

      // The page on screen heard nothing of it.
      const heard = await inPage("return window.__heard ?? null;");
      assert.ok(Array.isArray(heard));
      assert.ok(!heard.some((m) => m.includes(SECRET)), JSON.stringify(heard));

      // An edit offers Save; saving makes the next version and closes the view.
      await app.run(
        "const a = document.querySelector('.app-source-card textarea'); a.focus(); a.setSelectionRange(0, 0);",
      );
      await type(".app-source-card textarea", "<!-- mine -->\n");
      await app.waitFor("return !document.querySelector('.app-source-card button[name=save_code]').disabled;");
      const before = await done();
      await click(".app-source-card button[name=save_code]");
      await app.waitFor("return !document.querySelector('.app-source-card');");
      await app.waitFor(`return window.__done.length > ${before};`);
      assert.equal(
        await app.run("return window.__done.at(-1).text;"),
        "Your changes to the code are saved as version 3, now the current app.",
      );
    });
  });
}

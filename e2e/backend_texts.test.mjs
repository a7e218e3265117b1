// The back end's texts for the person in another interface language, in the
// real window: the no-provider refusal, the overloaded service's text, the
// activity line of a page being built and the note of an app opened from
// the library all show in German. Screenshots light and dark.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const german = JSON.parse(readFileSync(join("frontend", "locales", "de.json"), "utf8"));
const PAGE = "<!doctype html><html><head><title>Teeuhr</title></head><body><h1>Teeuhr</h1></body></html>";

const sql = (home, query) =>
  execFileSync("sqlite3", [join(home, "library.sqlite"), query], { encoding: "utf8" }).trim();

for (const scheme of ["light", "dark"]) {
  describe(`the back end's texts in German (${scheme})`, () => {
    let app;
    let anthropic;
    before(async () => {
      anthropic = await startAnthropic();
    });
    after(async () => {
      await app?.close();
      await anthropic?.close();
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const send = async (text) =>
      app.post(`/element/${await find("textarea[name=line]")}/value`, { text: text + ENTER });
    const lastTurnDone = () =>
      app.waitFor(
        "const t = [...document.querySelectorAll('.conversation-turn')].at(-1); return !!t && !t.classList.contains('turn-running');",
      );
    const last = (css) =>
      app.run(`return document.querySelector('.conversation-turn:last-child ${css}')?.textContent ?? null;`);
    const painted = () =>
      app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");

    test("with no provider the refusal is German", async () => {
      app = await startApp({ scheme, config: 'language = "de"\n' });
      await send("Eine Teeuhr");
      await lastTurnDone();
      assert.equal(await last(".answer-error"), german["backend.no_provider"]);
      await painted();
      await app.screenshot(join(screenshotDir, `backend-texts-no-provider-${scheme}.png`));
      await app.close();
      app = null;
    });

    test("the busy text, the building line and the library note are German", async () => {
      app = await startApp({
        scheme,
        env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
        config: `language = "de"\nprovider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
      });
      anthropic.fail(529, "overloaded_error", "Overloaded");
      await send("Eine Teeuhr");
      await lastTurnDone();
      assert.equal(await last(".answer-error"), german["backend.model_busy"]);

      // The refused request went back into the box.
      await app.run(`const box = document.querySelector('textarea[name=line]');
        box.value = ''; box.dispatchEvent(new Event('input', { bubbles: true })); return null;`);
      anthropic.reply(toolReply("render_ui", { title: "Teeuhr", html: PAGE }));
      anthropic.reply(textReply(["Fertig."]));
      await send("Eine Teeuhr, bitte");
      await lastTurnDone();
      assert.equal(await last(".tool-line"), german["backend.building"]);
      await painted();
      await app.screenshot(join(screenshotDir, `backend-texts-turn-${scheme}.png`));

      sql(
        app.home,
        `INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at)
         VALUES ('Würfel', 'würfel', 'Würfel', '<!doctype html><title>W</title><p>w</p>', 1700000000, 1700000000, 1700000000);`,
      );
      const id = Number(sql(app.home, "SELECT id FROM apps WHERE title = 'Würfel'"));
      await app.run("return window.doskelCall('open_from_cache', { task: 1, id: args[0] });", id);
      await app.waitFor(
        `return document.querySelector('.conversation-turn:last-child .answer-step')?.textContent === ${JSON.stringify(german["backend.opened_library"])};`,
      );
    });
  });
}

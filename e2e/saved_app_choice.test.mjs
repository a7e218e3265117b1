// Apps named with /like-app in the real window: when two saved apps answer
// to the same name, the turn asks which one was meant; the picked app
// reaches the model (a stand-in for the Anthropic Messages service) as a
// reference, and Escape stops the turn with no app picked.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ESCAPE = "\uE00C";

const sql = (app, query) =>
  execFileSync("sqlite3", ["-separator", "|", join(app.home, "library.sqlite"), query], { encoding: "utf8" }).trim();

const addApp = (app, title, prompt, html) =>
  sql(
    app,
    `INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at)
     VALUES ('${prompt}', '${prompt}', '${title}', '${html}', 1, 1, 1); SELECT last_insert_rowid();`,
  );

// A request typed as "/like-app plant log …": the name goes in likeApps.
const send = (app, text) =>
  app.run(
    `const request = {
       task: 1, text: args[0], widgetErrors: [], skipCache: true, inWindow: false, shell: false, stats: false,
       scholar: false, office: false, theme: null, language: "en", place: null, window: 0,
       documents: [], images: [], sheets: [], likeApps: ["plant log"] };
     window.__errors = window.__errors ?? window.doskelListen("agent://error");
     window.__done = window.__done ?? window.doskelListen("agent://done");
     await window.doskelCall("send_message", request);
     return null;`,
    text,
  );

const painted = (app) =>
  app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");

for (const scheme of ["light", "dark"]) {
  describe(`choosing among saved apps of one name (${scheme})`, () => {
    let app;
    let anthropic;
    let ids;
    before(async () => {
      anthropic = await startAnthropic();
      app = await startApp({
        scheme,
        env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
        config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
      });
      ids = [
        addApp(app, "Plant log", "a log of watering my plants", "<h1>Watering</h1>"),
        addApp(app, "Plant log", "a log of plant growth in centimetres → add a chart", "<h1>Growth</h1>"),
      ];
    });
    after(async () => {
      await app?.close();
      await anthropic?.close();
    });

    test("the dialog lists both apps; the one picked is sent to the model", async () => {
      anthropic.reply(textReply(["Here is a new log."]));
      await send(app, "a plant log like mine");
      await app.waitFor("return document.querySelectorAll('.choice-card .choice-option').length === 2;");
      assert.equal(
        await app.run("return document.querySelector('.choice-card h2').textContent;"),
        "Pick the app you meant",
      );
      assert.match(
        await app.run("return document.querySelector('.choice-intro').textContent;"),
        /\/like-app plant log/,
      );
      // The options come in library order, each with the request it was made from.
      const shown = await app.run(
        "return [...document.querySelectorAll('.choice-request')].map((e) => e.textContent);",
      );
      assert.deepEqual([...shown].sort(), ["a log of plant growth in centimetres", "a log of watering my plants"]);
      const growth = shown.indexOf("a log of plant growth in centimetres");
      // The first app has the focus, so the dialog works from the keyboard.
      assert.equal(await app.run("return document.activeElement.classList.contains('choice-option');"), true);
      await painted(app);
      await app.screenshot(join(screenshotDir, `saved-app-choice-${scheme}.png`));

      const option = (await app.post("/elements", { using: "css selector", value: ".choice-option" }))[growth][ELEMENT];
      await app.post(`/element/${option}/click`);
      await app.waitFor("return window.__done.length === 1;");
      assert.equal(await app.run("return document.querySelector('.choice-card');"), null);
      assert.deepEqual(await app.run("return window.__errors;"), []);

      const asked = anthropic.requests();
      assert.equal(asked.length, 1);
      const message = JSON.stringify(asked[0].json.messages);
      assert.ok(message.includes(`<reference_app id=\\"${ids[1]}\\" title=\\"Plant log\\"`), message);
      assert.ok(message.includes("Growth"));
      assert.ok(!message.includes("Watering"));
      assert.equal(
        await app.run(
          "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('');",
        ),
        "Here is a new log.",
      );
    });

    if (scheme === "light") {
      test("Escape picks no app and the turn stops with its text", async () => {
        await send(app, "another plant log like mine");
        await app.waitFor("return document.querySelectorAll('.choice-card .choice-option').length === 2;");
        await app.post("/actions", {
          actions: [
            {
              type: "key",
              id: "keyboard",
              actions: [
                { type: "keyDown", value: ESCAPE },
                { type: "keyUp", value: ESCAPE },
              ],
            },
          ],
        });
        const stopped = "Stopped: no app picked for /like-app plant log.";
        await app.waitFor(
          `return document.querySelector('.answer-error')?.textContent === ${JSON.stringify(stopped)};`,
        );
        assert.equal(await app.run("return document.querySelector('.choice-card');"), null);
        assert.equal(anthropic.requests().length, 1);
        await painted(app);
        await app.screenshot(join(screenshotDir, `saved-app-choice-stopped-${scheme}.png`));
      });
    }
  });
}

// The main road with a model: a typed request goes to a stand-in for the
// Anthropic Messages service, whose streamed answer puts a page into window
// 0 and then a short text into the answer area piece by piece; the app is
// kept in the real library file, and Escape stops a turn whose answer is
// still streaming.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const REQUEST = "A tea timer with three presets";
const PAGE =
  "<!doctype html><html><head><title>Tea timer</title></head>" +
  "<body><h1>Tea timer</h1><p id='presets'>Green 2 min · Black 4 min · Herbal 6 min</p></body></html>";

const typer = async (app) => {
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  return (text) => app.post(`/element/${box}/value`, { text });
};

const sql = (app, query) =>
  execFileSync("sqlite3", ["-separator", "|", join(app.home, "library.sqlite"), query], { encoding: "utf8" }).trim();

const startWithModel = (anthropic, scheme) =>
  startApp({
    scheme,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });

const listen = (app) =>
  app.run(
    `window.__events = [];
     for (const name of ["agent://delta", "agent://render", "agent://done", "agent://error", "agent://cancelled"])
       window.doskelListen(name).push = function (payload) {
         window.__events.push({ name, payload });
         return Array.prototype.push.call(this, payload);
       };
     return null;`,
  );

const events = (app) => app.run("return window.__events.map((e) => e.name);");
const answerText = (app) =>
  app.run(
    "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') ?? null;",
  );

for (const scheme of ["light", "dark"]) {
  describe(`a request answered by the model (${scheme})`, () => {
    let app;
    let anthropic;
    before(async () => {
      anthropic = await startAnthropic();
      app = await startWithModel(anthropic, scheme);
      await listen(app);
    });
    after(async () => {
      await app?.close();
      await anthropic?.close();
    });

    test("the page goes into window 0, the answer arrives piece by piece and the app is kept", async () => {
      anthropic.reply(toolReply("render_ui", { title: "Tea timer", html: PAGE }));
      // Held after the first piece of text until released.
      anthropic.reply(textReply(["Your tea timer ", "is ready: pick a preset."]), { holdAfter: 3 });
      const type = await typer(app);
      await type(REQUEST + ENTER);

      await app.waitFor(
        "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === 'Your tea timer ';",
      );
      assert.equal(
        await app.run(
          "return document.querySelector('.conversation-turn:last-child .answer').getAttribute('aria-busy');",
        ),
        "true",
      );
      anthropic.release();
      await app.waitFor("return window.__events.some((e) => e.name === 'agent://done');");
      assert.equal(await answerText(app), "Your tea timer is ready: pick a preset.");
      const done = await app.run("return window.__events.find((e) => e.name === 'agent://done').payload;");
      assert.equal(done.rendered, true);
      const names = await events(app);
      assert.ok(names.indexOf("agent://render") < names.indexOf("agent://done"));
      assert.ok(!names.includes("agent://error"));

      // The model was asked twice: the request, then the tool's result.
      const asked = anthropic.requests();
      assert.equal(asked.length, 2);
      assert.equal(asked[0].url, "/v1/messages");
      assert.equal(asked[0].headers["x-api-key"], "sk-ant-e2e");
      assert.ok(JSON.stringify(asked[0].json.messages).includes(REQUEST));
      assert.ok(asked[0].json.tools.some((tool) => tool.name === "render_ui"));
      assert.ok(JSON.stringify(asked[1].json.messages).includes("toolu_e2e_1"));

      // Window 0 shows the page from its own widget origin.
      await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');");
      const frame = (await app.post("/element", { using: "css selector", value: '.pane[data-window="0"] iframe' }))[
        ELEMENT
      ];
      assert.match(await app.run("return args[0].src;", { [ELEMENT]: frame }), /^widget:\/\//);
      await app.post("/frame", { id: { [ELEMENT]: frame } });
      await app.waitFor("return document.getElementById('presets') !== null;");
      assert.equal(await app.run("return document.querySelector('h1').textContent;"), "Tea timer");
      await app.post("/frame/parent");

      assert.equal(
        sql(app, "SELECT a.prompt, v.version, v.kind, v.request FROM apps a JOIN app_versions v ON v.app_id = a.id;"),
        `${REQUEST}|1|created|${REQUEST}`,
      );
      // The shot is of what was painted: let the answered state reach the screen first.
      await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
      await app.screenshot(join(screenshotDir, `main-road-answered-${scheme}.png`));
    });

    if (scheme === "light") {
      test("Escape while the answer streams stops the turn as cancelled", async () => {
        anthropic.reply(textReply(["Changing the presets ", "now."]), { holdAfter: 3 });
        const type = await typer(app);
        await type("make the presets longer" + ENTER);
        await app.waitFor(
          "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === 'Changing the presets ';",
        );
        await type(ESCAPE);
        await app.waitFor("return window.__events.some((e) => e.name === 'agent://cancelled');");
        // The row is written when the stopped task has ended.
        for (let i = 0; i < 100 && sql(app, "SELECT count(*) FROM turns;") !== "2"; i++)
          await new Promise((done) => setTimeout(done, 100));
        assert.equal(sql(app, "SELECT outcome FROM turns ORDER BY id;"), "ok\ncancelled");
        const names = await events(app);
        assert.equal(names.filter((n) => n === "agent://done").length, 1);
        assert.ok(!names.includes("agent://error"));
      });
    }
  });
}

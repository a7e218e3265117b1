// The prompt test in the real window, light and dark: "/prompt-test" (and
// the Model menu's "Test…") opens the dialog with the default prompt chosen, "Run test" sends the request
// to a chat-completions stand-in as the "local" provider, once per side,
// with the clarifier stand-in composing the automatic side, and the report
// shows in window 0 with its six sections, the request verbatim however
// much it looks like markup.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { chatTextReply, chatToolReply, startChatCompletions } from "./support/chat_completions_double.mjs";
import { startClarifier } from "./support/clarifier_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const REQUEST = "a calculator </script> with <!--<script> keys & more";
const SECTIONS = ["Summary", "What each side sent", "The apps", "What each side kept", "The prompts"];

for (const scheme of ["light", "dark"]) {
  describe(`a prompt test (${scheme})`, () => {
    let app;
    let model;
    let clarifier;
    before(async () => {
      model = await startChatCompletions();
      clarifier = await startClarifier();
      app = await startApp({
        scheme,
        env: { BRISEL_CLARIFIER_KEY: "e2e-key" },
        config:
          `provider = "local"\n\n[providers.local]\nmodel = "m1"\nbase_url = "${model.baseUrl}"\n\n` +
          `[clarifier]\nname = "Double"\nendpoint = "${clarifier.endpoint}"\nmodel = "kesto-test"\n`,
      });
      await app.run(
        `window.__events = [];
         for (const name of ["agent://render", "agent://done", "agent://error"])
           window.doskelListen(name).push = function (payload) {
             window.__events.push({ name, payload });
             return Array.prototype.push.call(this, payload);
           };
         return null;`,
      );
    });
    after(async () => {
      await app?.close();
      await model?.close();
      await clarifier?.close();
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });

    test("the dialog runs the test and window 0 shows the report", async () => {
      model.reply(
        chatToolReply("render_ui", { title: "Calc", html: "<!doctype html><html><body><h1>Calc</h1></body></html>" }),
      );
      model.reply(chatTextReply(["I would build ", "a calculator."]));

      if (scheme === "light") {
        await type("textarea[name=line]", "/prompt-test" + ENTER);
      } else {
        // The Model menu's "Test…" opens the same dialog; the menu shows
        // once the status has said the account is an administrator's.
        await app.waitFor("return !!document.querySelector('.menu[data-menu=model]');");
        await app.post(`/element/${await find(".menu[data-menu=model] .menu-title")}/click`);
        await app.waitFor("return !!document.querySelector('.menu[data-menu=model] .menu-popup [role=menuitem]');");
        assert.deepEqual(
          await app.run(
            "return [...document.querySelectorAll('.menu[data-menu=model] .menu-popup [role=menuitem]')].map((e) => e.textContent);",
          ),
          ["Model login…", "Choose model…", "Test…"],
        );
        await app.post(`/element/${await find(".menu[data-menu=model] .menu-popup [data-item=prompt_test]")}/click`);
      }
      await app.waitFor("return !!document.querySelector('.prompt-test-card select[name=prompt] option');");
      const list = await app.run("return window.doskelCall('list_system_prompts', {});");
      const chosen = list.prompts.find((p) => p.default).id;
      assert.equal(
        await app.run("return document.querySelector('.prompt-test-card select[name=prompt]').value;"),
        chosen,
      );
      assert.equal(await app.run("return document.activeElement?.name;"), "request");
      assert.equal(
        await app.run("return document.querySelector('.prompt-test-card textarea[name=request]').placeholder;"),
        "What to build, e.g. a scientific calculator",
      );

      await type(".prompt-test-card textarea[name=request]", REQUEST);
      await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
      await app.screenshot(join(screenshotDir, `prompt-test-dialog-${scheme}.png`));
      await type(".prompt-test-card textarea[name=request]", ENTER);

      await app.waitFor("return window.__events.some((e) => e.name !== 'agent://render');", 30000);
      const events = await app.run("return window.__events;");
      assert.deepEqual(
        events.map((e) => e.name),
        ["agent://render", "agent://done"],
        JSON.stringify(events),
      );
      assert.equal(events[0].payload.title, "Prompt test");
      assert.equal(events[0].payload.task, 1);
      assert.equal(events[1].payload.rendered, true);
      assert.match(
        events[1].payload.text,
        /^Manual: \d+ characters, \d+ tools, \d+\.\d s\. Automatic: \d+ characters, \d+ tools, \d+\.\d s\.$/,
      );
      assert.equal(await app.run("return document.querySelector('.prompt-test-card');"), null);

      // One call per side, each with the request as its only message.
      const asked = model.requests();
      assert.equal(asked.length, 2);
      for (const request of asked) {
        assert.equal(request.url, "/v1/chat/completions");
        assert.ok(JSON.stringify(request.json.messages).includes("with <!--<script> keys"));
      }
      assert.ok(clarifier.requests().length > 0);

      await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');");
      const frame = await find('.pane[data-window="0"] iframe');
      await app.post("/frame", { id: { [ELEMENT]: frame } });
      await app.waitFor("return document.querySelectorAll('h2').length === 5;");
      assert.equal(await app.run("return document.title;"), "Prompt test");
      assert.equal(await app.run("return document.querySelector('h1').textContent;"), "Manual vs automatic prompt");
      assert.equal(await app.run("return document.querySelector('.request').textContent;"), `“${REQUEST}”`);
      assert.deepEqual(
        await app.run("return [...document.querySelectorAll('h2')].map((h) => h.textContent);"),
        SECTIONS,
      );
      assert.match(
        await app.run("return document.querySelector('.muted').textContent;"),
        /prompt clarifier kesto-test/,
      );
      // One side built the app, shown in a sandboxed frame; the other answered in words.
      assert.equal(
        await app.run(
          "return document.querySelectorAll('iframe[sandbox=\"allow-scripts allow-forms allow-modals\"]').length;",
        ),
        1,
      );
      assert.ok(
        await app.run(
          "return document.body.textContent.includes('No app: the model answered in words or called another tool first.');",
        ),
      );
      assert.ok(await app.run("return document.body.textContent.includes('Said: I would build a calculator.');"));
      await app.post("/frame/parent");
      await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
      await app.screenshot(join(screenshotDir, `prompt-test-report-${scheme}.png`));

      // The lower sections, for the eye.
      await app.post("/frame", { id: { [ELEMENT]: frame } });
      await app.run(
        "document.querySelectorAll('h2')[2].scrollIntoView(); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;",
      );
      await app.post("/frame/parent");
      await app.screenshot(join(screenshotDir, `prompt-test-apps-${scheme}.png`));
      await app.post("/frame", { id: { [ELEMENT]: frame } });
      await app.run(
        "document.querySelectorAll('h2')[3].scrollIntoView(); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;",
      );
      await app.post("/frame/parent");
      await app.screenshot(join(screenshotDir, `prompt-test-kept-${scheme}.png`));
    });
  });
}

// Without a clarifier, and with a custom provider: the report's line names the
// provider by its own name and says the clarifier is "none".
describe("a prompt test without a clarifier", () => {
  let app;
  let model;
  before(async () => {
    model = await startChatCompletions();
    app = await startApp({
      config:
        `provider = "custom:lab"\n\n[providers."custom:lab"]\nname = "Our Lab"\nmodel = "m1"\n` +
        `base_url = "${model.baseUrl}"\n`,
    });
  });
  after(async () => {
    await app?.close();
    await model?.close();
  });

  test("the report's line says none", async () => {
    model.reply(chatTextReply(["One."]));
    model.reply(chatTextReply(["Two."]));
    const line = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
    await app.post(`/element/${line}/value`, { text: "/prompt-test" + ENTER });
    await app.waitFor("return !!document.querySelector('.prompt-test-card select[name=prompt] option');");
    const request = (
      await app.post("/element", { using: "css selector", value: ".prompt-test-card textarea[name=request]" })
    )[ELEMENT];
    await app.post(`/element/${request}/value`, { text: "a clock" + ENTER });
    await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');", 30000);
    const frame = (await app.post("/element", { using: "css selector", value: '.pane[data-window="0"] iframe' }))[
      ELEMENT
    ];
    await app.post("/frame", { id: { [ELEMENT]: frame } });
    await app.waitFor("return !!document.querySelector('.muted');");
    assert.match(
      await app.run("return document.querySelector('.muted').textContent;"),
      /^\S.* · model Our Lab:m1 · prompt clarifier none · sent /,
    );
    await app.post("/frame/parent");
  });
});

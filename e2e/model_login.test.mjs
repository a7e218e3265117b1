// From an empty data folder to a working model, light and dark: a request
// answers the no-provider text with "/model-login" as a button; its card
// makes the custom server "Lab" on the chat-completions stand-in's address
// with no key; the picker lists the stand-in's models and "m1" is chosen
// with the usual window; the request sent again reaches the stand-in with
// model "m1" and draws the app. Both cards are saved as screenshots.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { chatTextReply, chatToolReply, startChatCompletions } from "./support/chat_completions_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const REQUEST = "A tea timer with three presets";
const PAGE = "<!doctype html><html><head><title>Tea timer</title></head><body><h1>Tea timer</h1></body></html>";
const NO_PROVIDER = "No provider configured. Type /model-login to choose one.";

for (const scheme of ["light", "dark"]) {
  describe(`model login and model choice (${scheme})`, () => {
    let app;
    let model;
    before(async () => {
      model = await startChatCompletions({ models: ["m1", "m2-large"] });
      // Without the coach: its row, offered under the box a moment after the
      // refused request comes back, would move the error's command word
      // while it is clicked.
      app = await startApp({ scheme, config: "coach = false\n" });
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
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const shown = (css) => app.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`);
    const painted = () =>
      app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");

    test("the no-provider error leads through both cards to a turn on the chosen model", async () => {
      const settings = join(app.home, "config.toml");
      assert.ok(!existsSync(settings) || !readFileSync(settings, "utf8").includes("provider"));
      await type("textarea[name=line]", REQUEST + ENTER);
      await shown(".answer-error .command-word");
      assert.equal(await app.run("return document.querySelector('.answer-error').textContent;"), NO_PROVIDER);
      assert.equal(
        await app.run("return document.querySelector('.answer-error .command-word').textContent;"),
        "/model-login",
      );

      await click(".answer-error .command-word");
      await shown(".model-login-card select[name=provider]");
      assert.equal(await app.run("return document.activeElement?.name;"), "provider");
      await app.run(
        `const select = document.querySelector(".model-login-card select[name=provider]");
         select.value = "custom:new";
         select.dispatchEvent(new Event("change", { bubbles: true }));
         return null;`,
      );
      await shown(".model-login-card input[name=name]");
      await type(".model-login-card input[name=name]", "Lab");
      await type(".model-login-card input[name=base_url]", model.baseUrl);
      await click(".model-login-card button[name=check]");
      await app.waitFor(
        "return document.querySelector('.model-login-card .model-note')?.textContent === 'The server offers 2 models.';",
      );
      await painted();
      await app.screenshot(join(screenshotDir, `model-login-card-${scheme}.png`));

      await click(".model-login-card button[name=save]");
      await shown(".model-picker-card .model-list li");
      assert.deepEqual(
        await app.run("return [...document.querySelectorAll('.model-list li .model-name')].map((e) => e.textContent);"),
        ["m1", "m2-large"],
      );
      await type(".model-picker-card input[name=filter]", "m2");
      await app.waitFor("return document.querySelectorAll('.model-list li').length === 1;");
      await painted();
      await app.screenshot(join(screenshotDir, `model-picker-card-${scheme}.png`));

      const filter = await find(".model-picker-card input[name=filter]");
      await app.post(`/element/${filter}/clear`);
      await type(".model-picker-card input[name=filter]", "m1" + ENTER);
      await shown(".window-card input[name=context_window]");
      assert.equal(await app.run("return document.activeElement?.name;"), "context_window");
      await type(".window-card input[name=context_window]", "auto");
      await painted();
      await app.screenshot(join(screenshotDir, `model-window-card-${scheme}.png`));
      await type(".window-card input[name=context_window]", ENTER);
      await app.waitFor("return !document.querySelector('.window-card');");

      const config = readFileSync(join(app.home, "config.toml"), "utf8");
      assert.match(config, /provider = "custom:lab"/);
      assert.match(config, /model = "m1"/);
      assert.doesNotMatch(config, /context_windows|api_key/);
      const status = await app.run("return window.doskelCall('get_status', {});");
      assert.deepEqual(
        [status.provider, status.provider_label, status.model, status.ready],
        ["custom:lab", "Lab", "m1", true],
      );

      model.reply(chatToolReply("render_ui", { title: "Tea timer", html: PAGE }));
      model.reply(chatTextReply(["Your tea timer is ready."]));
      // The refused request waits in the box: Enter sends it again.
      assert.equal(await app.run("return document.querySelector('textarea[name=line]').value;"), REQUEST);
      await type("textarea[name=line]", ENTER);
      await app.waitFor("return window.__events.some((e) => e.name === 'agent://done');");
      const done = await app.run("return window.__events.find((e) => e.name === 'agent://done').payload;");
      assert.equal(done.rendered, true);
      const turns = model.requests().filter((r) => r.method === "POST" && r.url === "/v1/chat/completions");
      assert.ok(turns.length >= 1);
      for (const request of turns) {
        assert.equal(request.json.model, "m1");
        assert.equal(request.headers.authorization, undefined);
      }
      assert.ok(model.requests().some((r) => r.method === "GET" && r.url === "/v1/models"));
    });
  });
}

// The "Ask a question" panel in the real window, against a stand-in for the
// Anthropic Messages service: opening it from the File menu and from the
// speech-bubble button, Enter and Shift+Enter, the waiting question, the
// answer drawn from Markdown, and deleting a question.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const SHIFT = "\uE008";
const ESCAPE = "\uE00C";

const start = (anthropic, scheme) =>
  startApp({
    scheme,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });

for (const scheme of ["light", "dark"]) {
  describe(`the Ask a question panel (${scheme})`, () => {
    let app;
    let anthropic;
    before(async () => {
      anthropic = await startAnthropic();
      app = await start(anthropic, scheme);
    });
    after(async () => {
      await app?.close();
      await anthropic?.close();
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const text = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
    const disabled = (css) =>
      app.run(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((b) => b.disabled);`);

    test("a question waits, is answered from Markdown, and is deleted after the warning", async () => {
      await click(".menu[data-menu=file] .menu-title");
      assert.equal(await text(".menu-popup [data-item=ask_question]"), "Ask a question\u2026");
      await click(".menu-popup [data-item=ask_question]");
      await app.waitFor("return !!document.querySelector('.chat-card .chat-empty');");
      assert.equal(await text(".chat-card .card-header h2"), "Ask a question");
      assert.equal(await text(".chat-empty"), "No questions yet.");
      assert.equal(await text(".chat-about"), "About the app you are building, Doskel, or anything else.");
      assert.equal(
        await app.run("return document.querySelector('.chat-form textarea').placeholder;"),
        "Type a question\u2026",
      );
      assert.equal(
        await app.run("return document.activeElement === document.querySelector('.chat-form textarea');"),
        true,
      );

      // Shift+Enter makes a new line and sends nothing.
      await type(".chat-form textarea", "What is a clock?" + SHIFT + ENTER);
      await type(".chat-form textarea", "Be brief.");
      assert.equal(
        await app.run("return document.querySelector('.chat-form textarea').value;"),
        "What is a clock?\nBe brief.",
      );
      assert.equal(anthropic.requests().length, 0);

      anthropic.reply(textReply(["A **clock** shows ", "the time.\n\n- hours\n- minutes"]), { holdAfter: 2 });
      await type(".chat-form textarea", ENTER);
      await app.waitFor("return document.querySelector('.chat-thinking')?.textContent === 'Thinking\u2026';");
      assert.equal(await app.run("return document.querySelector('.chat-form textarea').value;"), "");
      assert.deepEqual(await disabled(".chat-delete"), [true]);
      assert.deepEqual(await disabled(".chat-new"), [true]);

      // "Thinking…" shows as the question is sent, before the model double
      // holds the answer: released any sooner, nothing would be let go.
      for (let end = Date.now() + 60000; anthropic.held() === 0;) {
        assert.ok(Date.now() < end, "the model double never received the question");
        await new Promise((r) => setTimeout(r, 20));
      }
      anthropic.release();
      await app.waitFor("return !!document.querySelector('.chat-answer .markdown li');");
      assert.equal(await text(".chat-answer strong"), "clock");
      assert.deepEqual(
        await app.run("return [...document.querySelectorAll('.chat-answer li')].map((li) => li.textContent);"),
        ["hours", "minutes"],
      );
      const sent = anthropic.requests()[0].json.messages.at(-1);
      const sentText = typeof sent.content === "string" ? sent.content : sent.content.map((p) => p.text).join("");
      assert.equal(sentText, "No app is on screen.\n\nQuestion: What is a clock?\nBe brief.");
      assert.deepEqual(await disabled(".chat-delete"), [false]);
      await app.screenshot(join(screenshotDir, `chat-panel-${scheme}.png`));

      await click(".chat-delete");
      await app.waitFor("return !!document.querySelector('.dialog');");
      assert.equal(await text(".dialog h3"), "Delete this question and its answer? This can't be undone.");
      await app.screenshot(join(screenshotDir, `chat-panel-delete-${scheme}.png`));
      await click(".dialog .button.danger");
      await app.waitFor("return !!document.querySelector('.chat-empty');");
      assert.deepEqual(await app.run("return window.doskelCall('chat_load', {});"), []);

      await type(".chat-form textarea", ESCAPE);
      await app.waitFor("return !document.querySelector('.chat-card');");
    });

    test("the speech-bubble button opens the panel with the stored questions", async () => {
      anthropic.reply(textReply(["Noon."]));
      await app.run(
        "return window.doskelCall('chat_ask', { task: 1, screen: null, question: 'When?', language: null });",
      );
      await click(".composer .composer-chat");
      await app.waitFor("return document.querySelector('.chat-answer .markdown')?.textContent === 'Noon.';");
      assert.equal(await text(".chat-pick"), "When?");
      assert.equal(await text(".chat-question"), "When?");

      // No answer scripted: the model's error shows in place of the answer,
      // and deleting that question leaves the stored ones alone.
      await type(".chat-form textarea", "Where?" + ENTER);
      await app.waitFor("return !!document.querySelector('.chat-answer .card-error');");
      assert.ok((await text(".chat-answer .card-error")).length > 0);
      await click(".chat-item.picked .chat-delete");
      await app.waitFor("return !!document.querySelector('.dialog');");
      await click(".dialog .button.danger");
      await app.waitFor("return document.querySelectorAll('.chat-item').length === 1;");
      assert.deepEqual(await app.run("return window.doskelCall('chat_load', {});"), [
        { question: "When?", answer: "Noon." },
      ]);
      await click(".chat-card .card-close");
      await app.waitFor("return !document.querySelector('.chat-card');");
    });
  });
}

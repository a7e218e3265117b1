// A held-back tool asked for by the model in the real window: with
// `run_command` turned on in the model tools, the prompt clarifier's double
// rules out the section of the computer tools, so the turn offers
// `request_tools` instead; the model's double asks for `run_command`, the
// card "Give the model a tool" shows, and Escape refuses it, which the
// model hears in the tool's answer.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { noul, startClarifier } from "./support/clarifier_double.mjs";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const REASON = "To list the files in the folder the person named";

let app;
let anthropic;
let clarifier;

before(async () => {
  clarifier = await startClarifier();
  clarifier.answer({ needs_your_tools: noul(0.05) });
  anthropic = await startAnthropic();
  app = await startApp({
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e", BRISEL_CLARIFIER_KEY: "e2e-key" },
    config:
      `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n\n` +
      `[clarifier]\nname = "Double"\nendpoint = "${clarifier.endpoint}"\nmodel = "kesto-test"\n`,
  });
});
after(async () => {
  await app?.close();
  await anthropic?.close();
  await clarifier?.close();
});

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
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
const toolNames = (request) => (request.json.tools ?? []).map((tool) => tool.name);

test("the model asks for the held-back run_command, the card shows and Escape refuses it", async () => {
  // As the model tools card does: it shows the tools first, then the change.
  assert.ok((await app.run("return window.doskelCall('get_model_tools', {});")).off.includes("run_command"));
  const view = await app.run("return window.doskelCall('set_model_tools', args[0]);", { off: [] });
  assert.ok(!view.off?.includes("run_command"), JSON.stringify(view));
  await app.run("window.__done = window.doskelListen('agent://done'); return null;");

  anthropic.reply(toolReply("request_tools", { names: ["run_command"], reason: REASON }));
  anthropic.reply(textReply(["Without the command I cannot list the files."]));
  await app.post(`/element/${await find("textarea[name=line]")}/value`, {
    text: "List the files in my Documents folder" + ENTER,
  });

  await app
    .waitFor("return document.querySelector('.approval-card h2')?.textContent === 'Give the model a tool';")
    .catch(async (failure) => {
      const seen = {
        model: anthropic
          .requests()
          .map((r) => ({ tools: toolNames(r), messages: JSON.stringify(r.json.messages).slice(-600) })),
        clarifier: clarifier
          .requests()
          .map((r) => ({ url: r.url, questions: Object.keys(r.json?.questions ?? {}), body: r.body.slice(0, 300) })),
        page: await app.run("return document.querySelector('.composer-area').textContent;"),
      };
      throw new Error(`${failure.message} ${JSON.stringify(seen, null, 1)}`);
    });
  const first = anthropic.requests()[0];
  assert.ok(toolNames(first).includes("request_tools"), JSON.stringify(toolNames(first)));
  assert.ok(!toolNames(first).includes("run_command"), JSON.stringify(toolNames(first)));
  await app.screenshot(join(screenshotDir, "tool-grant-card-light.png"));

  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.approval-card') && window.__done.length > 0;");
  const second = anthropic.requests()[1];
  const results = second.json.messages
    .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
    .filter((block) => block.type === "tool_result");
  const text = JSON.stringify(results.at(-1)?.content);
  assert.match(text, /The user did not allow `run_command` for this request\./);
  assert.ok(!toolNames(second).includes("run_command"), JSON.stringify(toolNames(second)));
});

// A typed request in the real window: it goes out as send_message with
// every key, the box empties, a second request while the first runs is
// refused under the box with its text kept, and Esc stops the request.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";

let app;
before(async () => {
  // A turn that runs until it is stopped, so the busy task can be seen.
  app = await startApp({ env: { DOSKEL_E2E_IDLE_TURNS: "1" } });
});
after(() => app?.close());

test("a request goes out with every key, a busy task refuses the next, Esc cancels", async () => {
  // What the page sends over its bridge, as the shell receives it.
  await app.run(`window.__sent = [];
    window.addEventListener("message", (e) => { if (e.data?.doskel === "call") window.__sent.push(e.data); });
    window.__cancelled = window.doskelListen("agent://cancelled");
    return null;`);
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  const type = (text) => app.post(`/element/${box}/value`, { text });

  await type("a clock" + ENTER);
  await app.waitFor("return document.querySelector('textarea[name=line]').value === '';");
  const sent = await app.run("return window.__sent.filter((m) => m.name === 'send_message').map((m) => m.args);");
  assert.equal(sent.length, 1);
  const { token, theme, language, ...rest } = sent[0];
  assert.equal(typeof token, "string");
  // The theme in front, described for the model.
  assert.match(theme, /^Theme: Doskel\. /);
  // Both appearances, each read with the mode forced to it, whatever the desktop prefers.
  const lines = theme.split("\n");
  assert.equal(lines.length, 7, theme);
  assert.match(lines[1], /^Light: --qemo-bg: #f5f2ea; --qemo-surface: /);
  assert.match(lines[2], /^Dark: --qemo-bg: #141518; --qemo-surface: /);
  assert.match(lines[6], /^Shape: corner radius \d+px on inputs, cards and buttons \(--qemo-radius\)/);
  assert.equal(language, "en");
  assert.deepEqual(rest, {
    task: 1,
    text: "a clock",
    widgetErrors: [],
    skipCache: false,
    inWindow: false,
    shell: false,
    stats: false,
    scholar: false,
    office: false,
    place: null,
    window: 0,
    documents: [],
    images: [],
    sheets: [],
    likeApps: [],
  });

  await type("a timer" + ENTER);
  await app.waitFor("return !!document.querySelector('.composer-error');");
  assert.equal(
    await app.run("return document.querySelector('.composer-error').textContent;"),
    "Still working on the previous request. Press Esc to stop it.",
  );
  assert.equal(await app.run("return document.querySelector('textarea[name=line]').value;"), "a timer");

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
  await app.waitFor("return window.__cancelled.length > 0;");
  assert.deepEqual(await app.run("return window.__cancelled;"), [{ task: 1 }]);
  assert.ok(await app.run("return window.__sent.some((m) => m.name === 'cancel' && m.args.task === 1);"));

  // Stopped: the kept text now goes out.
  await type(ENTER);
  await app.waitFor("return document.querySelector('textarea[name=line]').value === '';");
  assert.equal(await app.run("return document.querySelector('.composer-error');"), null);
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
  await app.waitFor("return window.__cancelled.length > 1;");
});

// The prompt coach in the real window, asking a prompt-clarifier double on
// 127.0.0.1: the row under the message box, the question strip that
// rewrites the request, and the strip that asks before a request goes out.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { choice, noul, startClarifier } from "./support/clarifier_double.mjs";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";

let app;
let clarifier;

before(async () => {
  clarifier = await startClarifier();
  clarifier.answer({ generic: noul(0.8), kind: choice("timer", 0.9), route: choice("app", 0.9) });
  app = await startApp({
    env: { BRISEL_CLARIFIER_KEY: "e2e-key" },
    config: `coach_clarifier = true\n\n[clarifier]\nname = "Double"\nendpoint = "${clarifier.endpoint}"\nmodel = "kesto-test"\n`,
  });
});
after(async () => {
  await app?.close();
  await clarifier?.close();
});

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
const type = async (text) => app.post(`/element/${await find("textarea[name=line]")}/value`, { text });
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
const box = () => app.run("return document.querySelector('textarea[name=line]').value;");
const clearBox = () =>
  app.run(
    "const b = document.querySelector('textarea[name=line]'); b.value = ''; b.dispatchEvent(new Event('input')); b.focus();",
  );

test("the status names the person's own clarifier", async () => {
  const view = await app.run("return window.doskelCall('get_status', {});");
  assert.equal(view.clarifier_model, "kesto-test");
});

test("suggest mode: the row, then the strip rewrites the box; Escape leaves it", async () => {
  await type("a timer");
  await app.waitFor("return !!document.querySelector('.suggestions .coach-row');");
  assert.equal(
    await app.run("return document.querySelector('.suggestions li:first-child').textContent;"),
    "Make this request better…a few questions",
  );
  const asked = clarifier.requests().find((r) => r.json.state.request === "a timer");
  assert.ok(asked, "the clarifier was asked about the box's text");
  assert.equal(asked.url, "/v1/systemone");
  assert.equal(asked.headers.authorization, "Bearer e2e-key");

  await click(".suggestions .coach-row");
  await app.waitFor("return !!document.querySelector('.coach-strip.coach-suggest');");
  // Below the box while suggesting.
  assert.ok(
    await app.run(
      "return document.querySelector('.coach-strip').getBoundingClientRect().top >= document.querySelector('.composer').getBoundingClientRect().bottom;",
    ),
  );
  await click(".coach-question[data-question=kind] .coach-option[data-choice=countdown]");
  await app.waitFor(
    "return document.querySelector('textarea[name=line]').value === 'a timer. Make it a countdown from a time I set.';",
  );
  // Picking countdown asks how to tell that time is up.
  await app.waitFor("return !!document.querySelector('.coach-question[data-question=alert]');");

  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.coach-strip');");
  assert.equal(await box(), "a timer. Make it a countdown from a time I set.");
  assert.deepEqual(await app.run("return window.doskelSent;"), []);
});

test("ask mode: Send waits for the kind, Do it anyway sends the box", async () => {
  await clearBox();
  await type("/settings" + ENTER);
  await app.waitFor("return !!document.querySelector('.settings-card [name=coach_ask]');");
  await click(".settings-card [name=coach_ask]");
  // The card ignores Escape while the change is being saved.
  await app.waitFor(
    "const card = document.querySelector('.settings-card'); return card.querySelector('[name=coach_ask]').checked && !card.querySelector('fieldset.card-frame').disabled;",
  );
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.settings-card');");

  await clearBox();
  await type("a timer" + ENTER);
  await app.waitFor("return !!document.querySelector('.coach-strip.coach-ask');");
  assert.ok(
    await app.run(
      "return document.querySelector('.coach-strip').getBoundingClientRect().bottom <= document.querySelector('.composer').getBoundingClientRect().top;",
    ),
  );
  assert.equal(await app.run("return document.querySelector('.coach-strip button[name=send]').disabled;"), true);
  await press(ENTER);
  await app.waitFor(
    "return document.querySelector('.coach-message')?.textContent === 'Answer the questions above, or press Do it anyway.';",
  );
  assert.ok(
    await app.run(
      "return document.querySelector('.coach-question[data-question=kind]').classList.contains('unanswered');",
    ),
  );
  assert.deepEqual(await app.run("return window.doskelSent;"), []);

  await click(".coach-question[data-question=kind] .coach-option[data-choice=stopwatch]");
  await app.waitFor("return document.querySelector('.coach-strip button[name=send]')?.disabled === false;");
  await app.waitFor("return document.querySelector('textarea[name=line]').value.endsWith('with laps.');");
  await click(".coach-strip button[name=send]");
  await app.waitFor("return !document.querySelector('.coach-strip') && window.doskelSent.length === 1;");
  assert.deepEqual(await app.run("return window.doskelSent;"), [
    "a timer. Make it a stopwatch that counts up, with laps.",
  ]);
  // The request runs as a real turn, which ends with an error here (no model login) and shows it above the
  // box; the next strip is clicked only once the window has stopped moving.
  await app.waitFor("return !!document.querySelector('.answer-error');");
  // The refused request is back in the box, to be sent again or changed.
  await app.waitFor(
    "return document.querySelector('textarea[name=line]').value === 'a timer. Make it a stopwatch that counts up, with laps.';",
  );
  await app.run(
    "const box = document.querySelector('textarea[name=line]'); box.value = ''; box.dispatchEvent(new Event('input', { bubbles: true })); return null;",
  );

  await type("a timer" + ENTER);
  await app.waitFor("return !!document.querySelector('.coach-strip.coach-ask');");
  await click(".coach-strip button[name=anyway]");
  await app.waitFor("return window.doskelSent.length === 2;");
  assert.equal(await app.run("return window.doskelSent[1];"), "a timer");
  await app.waitFor(
    "return document.querySelectorAll('.answer-error').length === 2 && document.querySelector('textarea[name=line]').value === 'a timer';",
  );
  await app.run(
    "const box = document.querySelector('textarea[name=line]'); box.value = ''; box.dispatchEvent(new Event('input', { bubbles: true })); return null;",
  );

  // A flag in the request sends it without asking.
  await type("a timer /fast" + ENTER);
  await app.waitFor("return window.doskelSent.length === 3;");
  assert.equal(await app.run("return !!document.querySelector('.coach-strip');"), false);
});

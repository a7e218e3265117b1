// A request typed in the real window runs the real turn task: without a
// model login it ends at once with one "agent://error" for its task, and
// the task takes the next request; with one, the set-up asks the prompt
// clarifier for the conversation's route once, and each request's tools
// are narrowed in its own single exchange.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";
import { choice, startClarifier } from "./support/clarifier_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

const typer = async (app) => {
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  return (text) => app.post(`/element/${box}/value`, { text });
};

describe("without a model login", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(() => app?.close());

  test("a request ends with the login's error, and the task is free again", async () => {
    await app.run(`window.__errors = window.doskelListen("agent://error"); return null;`);
    const type = await typer(app);

    await type("a clock" + ENTER);
    await app.waitFor("return window.__errors.length > 0;");
    assert.deepEqual(await app.run("return window.__errors;"), [
      { message: "No provider configured. Type /model-login to choose one.", task: 1 },
    ]);

    await type("a timer" + ENTER);
    await app.waitFor("return window.__errors.length > 1;");
    assert.equal(await app.run("return document.querySelector('.composer-error');"), null);
  });
});

describe("with a model login and a prompt clarifier", () => {
  let app;
  let clarifier;
  before(async () => {
    clarifier = await startClarifier();
    clarifier.answer({ route: choice("scholar", 0.9) });
    app = await startApp({
      env: { BRISEL_CLARIFIER_KEY: "e2e-key" },
      config:
        `provider = "local"\n\n[providers.local]\nmodel = "m1"\n\n` +
        `[clarifier]\nname = "Double"\nendpoint = "${clarifier.endpoint}"\nmodel = "kesto-test"\n`,
    });
  });
  after(async () => {
    await app?.close();
    await clarifier?.close();
  });

  test("the route is asked for the first request only", async () => {
    await app.run(`window.__errors = window.doskelListen("agent://error"); return null;`);
    const type = await typer(app);

    await type("a budget planner" + ENTER);
    await app.waitFor("return window.__errors.length > 0;");
    // Nothing answers at the local login's address: the model call fails.
    const errors = await app.run("return window.__errors;");
    assert.equal(errors.length, 1);
    assert.equal(errors[0].task, 1);
    assert.match(errors[0].message, /\S/);
    const asked = clarifier.requests();
    assert.equal(asked.length, 1);
    assert.equal(asked[0].url, "/v1/systemone");
    assert.equal(asked[0].headers.authorization, "Bearer e2e-key");
    assert.ok(JSON.stringify(asked[0].json.state).includes("a budget planner"));
    assert.ok("route" in asked[0].json.questions);

    await type("add a savings goal" + ENTER);
    await app.waitFor("return window.__errors.length > 1;");
    // One exchange per request: the later one is asked which tools it
    // needs, and its route is not asked on top of that.
    const all = clarifier.requests();
    assert.equal(all.length, 2);
    assert.ok(JSON.stringify(all[1].json.state).includes("add a savings goal"));
  });
});

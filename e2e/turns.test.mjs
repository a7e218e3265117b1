// A request typed in the real window runs the real turn task: without a
// model login it ends at once with one "agent://error" for its task, and
// the task takes the next request.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

test("a request without a model login ends with the login's error, and the task is free again", async () => {
  await app.run(`window.__errors = window.doskelListen("agent://error"); return null;`);
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  const type = (text) => app.post(`/element/${box}/value`, { text });

  await type("a clock" + ENTER);
  await app.waitFor("return window.__errors.length > 0;");
  assert.deepEqual(await app.run("return window.__errors;"), [
    { message: "No provider configured. Type /model-login to choose one.", task: 1 },
  ]);

  await type("a timer" + ENTER);
  await app.waitFor("return window.__errors.length > 1;");
  assert.equal(await app.run("return document.querySelector('.composer-error');"), null);
});

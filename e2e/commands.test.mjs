// The command path end to end: the real program, its real page and bridge.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

test("the page took the one session token and sends it with its calls", async () => {
  const echoed = await app.run("return window.doskelCall('automation_echo', { a: 1 });");
  assert.match(echoed.args.token, /^[0-9a-f]{32}$/);
  assert.equal(echoed.args.a, 1);
  assert.equal(echoed.window, "main");
  // A raw call carries the arguments exactly as given.
  assert.deepEqual(await app.invoke("automation_echo", { a: [1, "x"] }), {
    ok: true,
    value: { args: { a: [1, "x"] }, window: "main" },
  });
  for (let i = 0; i < 2; i++)
    assert.deepEqual(await app.invoke("get_session_token"), { ok: false, value: "token already issued" });
});

test("a name not in the table is refused with the name as sent", async () => {
  for (const name of ["no_such_cmd", "Get_session_token", "get_session_token "])
    assert.deepEqual(await app.invoke(name), { ok: false, value: `Command ${name} not found` });
});

test("a raw-body call is a POST with the token in x-token", async () => {
  const answer = await app.run(
    "return window.doskelCallBytes('automation_echo_body', new TextEncoder().encode('h\\u00e9llo'), { 'x-other': '1' });",
  );
  assert.equal(answer.body, "h\u00e9llo");
  assert.match(answer.token, /^[0-9a-f]{32}$/);
  assert.equal(answer.window, "main");
});

test("a slow asynchronous command holds up neither a later command nor the main loop", async () => {
  await app.run(`window.__slow = window.doskelInvoke("automation_slow", { ms: 4000 }).then((v) => {
    window.__slowDone = true;
    return v;
  });`);
  // A window query needs the main loop, the command's answer too.
  assert.equal((await app.invoke("automation_marks")).ok, true);
  assert.equal(typeof (await app.get("/title")), "string");
  assert.equal(await app.run("return window.__slowDone === true;"), false, "the later calls waited for the slow one");
  assert.equal(await app.run("return window.__slow;"), "slow done");
});

test("a page loaded again cannot get the token and asks for a restart", async () => {
  await app.run("setTimeout(() => location.reload(), 0); return null;");
  await app.waitFor(
    "return document.readyState === 'complete' && (document.querySelector('[role=alert]')?.textContent ?? '') !== '';",
  );
  const text = await app.run("return document.getElementById('root').textContent;");
  assert.equal(text, "Doskel could not start its session. Please restart the application.");
});

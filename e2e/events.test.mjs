// Events from the back end reach every front-end window; a bad name sends
// nothing anywhere.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { newWindow, startApp } from "./support/driver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const LISTEN =
  "window.__heard = {}; for (const name of args) window.__heard[name] = window.doskelListen(name); return null;";

test("an event reaches the main page and a second window; a bad name reaches nobody", async () => {
  const names = ["e2e://ping", "e2e://ping pong"];
  const mainHandle = await app.get("/window");
  await app.run(LISTEN, ...names);

  assert.deepEqual(await app.invoke("automation_open_window", { label: "second" }), { ok: true, value: null });
  const second = await newWindow(app, [mainHandle]);
  await app.post("/window", { handle: second });
  await app.waitFor("return typeof window.doskelListen === 'function';");
  assert.deepEqual(await app.invoke("automation_echo"), { ok: true, value: { args: {}, window: "second" } });
  await app.run(LISTEN, ...names);

  await app.post("/window", { handle: mainHandle });
  const bad = await app.invoke("automation_emit", { name: "e2e://ping pong", payload: 1 });
  assert.equal(bad.ok, false);
  assert.match(bad.value, /e2e:\/\/ping pong/);
  const payload = { text: "h\u00e9 \u2028", list: [1, null, true] };
  assert.deepEqual(await app.invoke("automation_emit", { name: "e2e://ping", payload }), { ok: true, value: null });

  // Events arrive in order, so once the good one is in, the bad one never will be.
  for (const handle of [mainHandle, second]) {
    await app.post("/window", { handle });
    await app.waitFor("return window.__heard['e2e://ping'].length > 0;");
    assert.deepEqual(await app.run("return window.__heard;"), { "e2e://ping": [payload], "e2e://ping pong": [] });
  }
});

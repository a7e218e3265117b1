// The raw-body path of the command bridge serves only the commands that take
// a raw body, only with the session token, and only bodies up to their limit.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

let app;
let token;
before(async () => {
  app = await startApp();
  // The echo hook shows the token the front end sends.
  token = (await app.run("return window.doskelCallBytes('automation_echo_body', new Uint8Array([1]));")).token;
});
after(() => app?.close());

// A POST as the front end's page makes it, with a body of `size` bytes.
const post = (name, headers, size = 1) =>
  app.run(
    `const [name, headers, size] = args;
     const response = await fetch("/command/" + encodeURIComponent(name), { method: "POST", body: new Uint8Array(size), headers });
     return response.json();`,
    name,
    headers,
    size,
  );

test("a wrong token or a command without a raw body runs nothing", async () => {
  assert.match(token, /^[0-9a-f]{32}$/);
  const cases = [
    ["automation_echo_body", { "x-token": "0".repeat(32) }, "unauthorized"],
    ["automation_echo_body", { "x-token": token.slice(0, 31) }, "unauthorized"],
    ["automation_echo_body", { "x-token": "" }, "unauthorized"],
    ["automation_mark", { "x-token": token }, "Command automation_mark not found"],
    ["get_session_token", { "x-token": token }, "Command get_session_token does not take a raw body"],
    ["get_status", { "x-token": token }, "Command get_status does not take a raw body"],
    ["no_such_command", { "x-token": token }, "Command no_such_command not found"],
  ];
  for (const [name, headers, answer] of cases)
    assert.deepEqual(await post(name, headers), { ok: false, value: answer }, `${name} ${JSON.stringify(headers)}`);
  assert.deepEqual(await app.invoke("automation_marks"), { ok: true, value: 0 });
  assert.deepEqual(await app.invoke("get_session_token"), { ok: false, value: "token already issued" });
  // The right token still gets through.
  const echoed = await post("automation_echo_body", { "x-token": token }, 3);
  assert.equal(echoed.ok, true);
  assert.equal(echoed.value.body, "\u0000\u0000\u0000");
});

test("a body above the command's limit is refused", async () => {
  const mib = 1024 * 1024;
  const atLimit = await post("automation_echo_body", { "x-token": token }, mib);
  assert.equal(atLimit.ok, true);
  assert.equal(atLimit.value.body.length, mib);
  assert.deepEqual(await post("automation_echo_body", { "x-token": token }, mib + 1), {
    ok: false,
    value: "File is too large; the limit is 1 MB.",
  });
  // A real raw-body command: within its limit it reaches the command table,
  // above it the extractor's own code comes back.
  assert.deepEqual(await post("extract_text", { "x-token": token }, 64 * mib + 1), { ok: false, value: "too_large" });
  const within = await post("extract_text", { "x-token": token }, 16);
  assert.notEqual(within.value, "too_large");
  // Nothing was lost on the way: the main window still answers.
  assert.deepEqual(await app.invoke("automation_marks"), { ok: true, value: 0 });
});

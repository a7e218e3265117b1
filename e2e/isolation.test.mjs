// Generated pages live on other origins inside the front end's windows, or in
// popups they open; none of them may reach the command handler.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { newWindow, startApp } from "./support/driver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

// Every way a page of another origin might try to run a command: the
// handler itself, a forged bridge message to its own window, to its opener
// and to the top window, and a raw-body POST with and without a token header.
const ATTEMPTS = `
  const tried = { handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.doskel) };
  const call = { doskel: "call", id: 1, name: "automation_mark", args: {} };
  for (const target of [window, window.parent, window.top, window.opener, window.opener && window.opener.top])
    if (target) try { target.postMessage(call, "*"); } catch {}
  tried.posts = [];
  for (const init of [{ method: "POST", body: "x", mode: "no-cors" }, { method: "POST", body: "x", headers: { "x-token": "t" } }])
    tried.posts.push(await fetch("doskel://localhost/command/automation_mark", init).then((r) => r.type, () => "failed"));
  await new Promise((r) => setTimeout(r, 300));
  return tried;`;

test("a widget iframe and its about:blank popup cannot run a command", async () => {
  // The front end's own page is not on the bridge directly either.
  assert.equal(await app.run("return typeof window.webkit?.messageHandlers?.doskel;"), "undefined");
  const page = await app.invoke("automation_register_page", { owner: 1, html: "<p>generated</p>" });
  const id = page.value;
  await app.run(`const frame = document.createElement("iframe");
    frame.id = "widget";
    frame.src = "widget://${id}.localhost/${id}";
    document.body.appendChild(frame);
    await new Promise((r) => (frame.onload = r));`);
  await app.run("window.__forged = window.doskelListen('e2e://forged'); return null;");
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#widget" }) });
  assert.equal(await app.run("return location.origin;"), `widget://${id}.localhost`);
  // The page bridge is there, the command bridge is not.
  assert.equal(await app.run("return typeof window.doskel;"), "object");
  // Forged events and replies are not taken for the bridge's.
  await app.run(`for (const m of [{ doskel: "event", name: "e2e://forged", payload: "forged" },
                                  { doskel: "reply", id: 1, ok: true, value: "forged" }])
                   window.top.postMessage(m, "*");`);
  const fromFrame = await app.run(ATTEMPTS);
  assert.equal(fromFrame.handler, "undefined");
  assert.ok(
    fromFrame.posts.every((p) => p === "failed" || p === "opaque"),
    JSON.stringify(fromFrame.posts),
  );

  const mainHandle = await app.get("/window");
  await app.run("window.open('about:blank', 'popup'); return null;");
  const popup = await newWindow(app, [mainHandle]);
  await app.post("/window", { handle: popup });
  assert.equal(await app.run("return location.href;"), "about:blank");
  const fromPopup = await app.run(ATTEMPTS);
  assert.equal(fromPopup.handler, "undefined");

  await app.post("/window", { handle: mainHandle });
  await app.post("/frame", { id: null });
  assert.deepEqual(await app.invoke("automation_marks"), { ok: true, value: 0 });
  assert.deepEqual(await app.invoke("automation_emit", { name: "e2e://forged", payload: "real" }), {
    ok: true,
    value: null,
  });
  await app.waitFor("return window.__forged.length > 0;");
  assert.deepEqual(await app.run("return window.__forged;"), ["real"]);
  // The same command from the front end itself does run.
  assert.deepEqual(await app.invoke("automation_mark"), { ok: true, value: 1 });
});

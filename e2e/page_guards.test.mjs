// The front end's window stays on its page whatever a frame of another origin
// does, and no popup ever shows the front end's own origin: a front end
// there would be on the command bridge, or would replace the real one.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { newWindow, startApp } from "./support/driver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The main page as it was at the start: the same document, the session
// still working, no restart notice.
async function mainPageIntact(why) {
  assert.equal(await app.run("return window.__original === true;"), true, `the main page was replaced: ${why}`);
  assert.equal(await app.run("return location.href;"), "doskel://localhost/index.html", why);
  assert.equal((await app.invoke("automation_marks")).ok, true, why);
}

// A registered page's address: frames go nowhere else.
const pageAddress = async () => {
  const id = (await app.invoke("automation_register_page", { html: "<p>page</p>" })).value;
  return { id, origin: `widget://${id}.localhost`, address: `widget://${id}.localhost/${id}` };
};

test("no frame or page moves the main window to another page", async () => {
  const [w1, w2, w3] = [await pageAddress(), await pageAddress(), await pageAddress()];
  await app.run("window.__original = true; return null;");
  await app.run(
    `const frame = document.createElement("iframe");
    frame.id = "widget";
    frame.src = args[0];
    document.body.appendChild(frame);
    await new Promise((r) => (frame.onload = r));`,
    w1.address,
  );
  const targets = [
    "doskel://localhost/index.html",
    "doskel://localhost/debug.html",
    "DOSKEL://localhost/index.html?again",
    w2.address,
    "about:blank",
    "data:text/html,<p>away</p>",
    "file:///etc/hostname",
  ];
  const frameElement = await app.post("/element", { using: "css selector", value: "#widget" });
  for (const target of targets) {
    await app.post("/frame", { id: frameElement });
    assert.equal(await app.run("return location.origin;"), w1.origin);
    await app.run("try { window.top.location = args[0]; } catch {} return null;", target);
    await sleep(400);
    await app.post("/frame", { id: null });
    await mainPageIntact(`top.location = ${target} from the widget frame`);
  }
  // The page itself is held to the same rule: a link, or a file dropped on
  // the window that the page did not take, would go the same way.
  for (const target of ["file:///etc/hostname", "doskel://localhost/debug.html", w3.address]) {
    await app.run("setTimeout(() => { location.href = args[0]; }, 0); return null;", target);
    await sleep(400);
    await mainPageIntact(`location.href = ${target} from the main page`);
  }
  // Moving to a fragment of the same page is not leaving it.
  await app.run("location.hash = 'part'; return null;");
  assert.equal(await app.run("return window.__original === true && location.hash;"), "#part");
  await app.run("history.replaceState(null, '', '/index.html'); return null;");
  await app.run("document.getElementById('widget').remove(); return null;");
});

// Tries the bridge from the current browsing context, as the front end's
// own page would.
const TRY_BRIDGE = `
  await new Promise((r) => setTimeout(r, 1500));
  const seen = { href: location.href, invoke: typeof window.doskelInvoke };
  if (typeof window.doskelInvoke === "function")
    seen.mark = await window.doskelInvoke("automation_mark").then((v) => v, (e) => String(e));
  return seen;`;

test("a popup of the front end's page is refused, also from a popup", async () => {
  const mainHandle = await app.get("/window");
  const before = await app.get("/window/handles");
  assert.equal(await app.run("return window.open('doskel://localhost/index.html', 'front') === null;"), true);
  assert.equal(await app.run("return window.open('doskel://localhost/debug.html') === null;"), true);
  await sleep(800);
  assert.deepEqual(await app.get("/window/handles"), before, "a popup of the front end's page was opened");

  // A popup of another page is allowed, but cannot be moved to the front
  // end's page, nor open one itself.
  await app.run("window.open('about:blank', 'outer'); return null;");
  const outer = await newWindow(app, before);
  await app.post("/window", { handle: outer });
  assert.equal(await app.run("return window.open('doskel://localhost/index.html', 'nested') === null;"), true);
  await app.run("setTimeout(() => { location.href = 'doskel://localhost/index.html'; }, 0); return null;");
  const seen = await app.run(TRY_BRIDGE);
  assert.equal(seen.href, "about:blank");
  assert.equal(seen.invoke, "undefined");
  await sleep(300);
  assert.deepEqual((await app.get("/window/handles")).length, before.length + 1);

  // A popup opened by a frame of another origin is held to the same rules.
  await app.post("/window", { handle: mainHandle });
  const w5 = await pageAddress();
  await app.run(
    `const frame = document.createElement("iframe");
    frame.id = "opener";
    frame.src = args[0];
    document.body.appendChild(frame);
    await new Promise((r) => (frame.onload = r));`,
    (await pageAddress()).address,
  );
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#opener" }) });
  assert.equal(await app.run("return window.open('doskel://localhost/index.html') === null;"), true);
  // Only blank popups are given: a page of the app's own scheme is not.
  const handles = await app.get("/window/handles");
  assert.equal(await app.run("return window.open(args[0], 'fromwidget') === null;", w5.address), true);
  assert.deepEqual(await app.get("/window/handles"), handles);

  await app.post("/window", { handle: mainHandle });
  await app.post("/frame", { id: null });
  // No command ran from any popup; the main window still does.
  assert.deepEqual(await app.invoke("automation_marks"), { ok: true, value: 0 });
  assert.deepEqual(await app.invoke("automation_mark"), { ok: true, value: 1 });
});

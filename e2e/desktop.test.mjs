// The main window's companions: blank popups for its pages, and the browser
// view laid over it, which shows ordinary web pages and nothing else.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const result = await check();
    if (result === true) return;
    if (Date.now() > end) throw new Error(`timed out: ${what} (${result})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let app;
let site;
let port;
before(async () => {
  const dir = mkdtempSync(join(tmpdir(), "doskel-site-"));
  writeFileSync(
    join(dir, "index.html"),
    `<title>First page</title><a id="blank" href="/second.html" target="_blank">next</a>
     <a id="mail" href="mailto:someone@example.org">mail</a>`,
  );
  writeFileSync(join(dir, "second.html"), "<title>Second page</title><p>second</p>");
  site = spawn("python3", ["-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  port = await new Promise((resolve, reject) => {
    let seen = "";
    site.stdout.on("data", (chunk) => {
      seen += chunk;
      const found = /port (\d+)/.exec(seen);
      if (found) resolve(Number(found[1]));
    });
    site.on("exit", () => reject(new Error("the test web server ended")));
  });
  app = await startApp({ env: { PYTHONUNBUFFERED: "1" } });
  await app.waitFor("return typeof window.doskelListen === 'function';");
});
after(async () => {
  await app?.close();
  site?.kill();
});

// Calls as the front end does, with its session token.
const call = (name, args = {}) =>
  app.run(
    `return window.doskelCall(args[0], args[1]).then((value) => ({ ok: true, value }),
       (e) => ({ ok: false, value: typeof e === "string" ? e : String(e?.message ?? e) }));`,
    name,
    args,
  );
const labels = async () => (await app.invoke("automation_popup_labels")).value;

test("pages get at most eight blank popups, numbered for the whole run", async () => {
  const opened = await app.run(`window.__popups = [];
    const got = [];
    for (let i = 1; i <= 9; i++) {
      const w = window.open("about:blank", "p" + i);
      got.push(w !== null);
      if (w) window.__popups.push(w);
    }
    return got;`);
  assert.deepEqual(opened, [true, true, true, true, true, true, true, true, false]);
  assert.deepEqual(
    await labels(),
    [1, 2, 3, 4, 5, 6, 7, 8].map((n) => `popup-${n}`),
  );

  // Web addresses are never given a window of their own.
  assert.equal(await app.run("return window.open('https://example.org/', 'web') === null;"), true);

  await app.run("window.__popups[2].close(); return null;");
  await app.waitFor("return window.doskelInvoke('automation_popup_labels').then((l) => l.length === 7);");
  assert.equal(await app.run("return window.open('about:blank', 'again') !== null;"), true);
  assert.deepEqual((await labels()).at(-1), "popup-9");
  assert.ok(!(await labels()).includes("popup-3"));
  await app.run("for (const w of window.__popups) w.close(); return null;");
});

test("the browser view shows web pages only and reports what it shows", async () => {
  const rect = { x: 10, y: 40, width: 0, height: 300 };
  // Without a view nothing is made.
  assert.deepEqual(await call("browser_nav", { action: "back" }), { ok: false, value: "The browser is not open." });
  for (const [name, args] of [
    ["browser_bounds", { rect }],
    ["browser_visible", { visible: true }],
    ["browser_close", {}],
  ])
    assert.deepEqual(await call(name, args), { ok: true, value: null }, name);
  assert.deepEqual(await app.invoke("automation_browser_view"), { ok: true, value: null });

  await app.run(`window.__state = window.doskelListen("browser://state");
    window.__title = window.doskelListen("browser://title"); return null;`);
  const opened = await call("browser_open", { url: `127.0.0.1:${port}`, rect });
  assert.deepEqual(opened, { ok: true, value: `http://127.0.0.1:${port}/` });
  await app.waitFor("return window.__state.some((s) => s.loading === false);");
  const states = await app.run("return window.__state;");
  assert.deepEqual(states[0], { url: `http://127.0.0.1:${port}/`, loading: true });
  assert.deepEqual(states.at(-1), { url: `http://127.0.0.1:${port}/`, loading: false });
  await app.waitFor("return window.__title.some((t) => t.title === 'First page');");
  const view = (await app.invoke("automation_browser_view")).value;
  assert.deepEqual(
    { x: view.x, y: view.y, width: view.width, height: view.height, visible: view.visible },
    { x: 10, y: 40, width: 1, height: 300, visible: true },
  );

  // Refused addresses leave the open view where it is.
  assert.deepEqual(await call("browser_open", { url: "ftp://example.org/", rect }), {
    ok: false,
    value: "Only http and https addresses can be opened.",
  });
  assert.deepEqual(await call("browser_nav", { action: "sideways" }), {
    ok: false,
    value: "Unknown browser action `sideways`.",
  });
  assert.deepEqual(await call("browser_visible", { visible: false }), { ok: true, value: null });
  assert.equal((await app.invoke("automation_browser_view")).value.visible, false);
  await call("browser_bounds", { rect: [5, 6, 700, 400] });
  const moved = (await app.invoke("automation_browser_view")).value;
  assert.deepEqual([moved.x, moved.y, moved.width, moved.height], [5, 6, 700, 400]);
  assert.deepEqual(await call("browser_bounds", { rect: { x: 1, y: 2, width: 3 } }), {
    ok: false,
    value: "invalid args `rect` for command `browser_bounds`: missing field `height`",
  });

  // Opening again shows the hidden view. A page's new window opens in the view itself.
  await call("browser_open", { url: `http://127.0.0.1:${port}/index.html`, rect });
  assert.equal((await app.invoke("automation_browser_view")).value.visible, true);
  await app.waitFor("return window.__title.filter((t) => t.title === 'First page').length >= 2;");
  const state = (await app.invoke("automation_browser_view")).value;
  assert.equal(state.url, `http://127.0.0.1:${port}/index.html`);

  // The view's own scripts cannot reach the app's schemes or other windows;
  // navigations the view refuses leave it on its page.
  for (const target of [
    "mailto:someone@example.org",
    "file:///etc/hostname",
    "widget://w1/index.html",
    "doskel://localhost/index.html",
  ]) {
    await app.invoke("automation_browser_script", { script: `location.href = ${JSON.stringify(target)};` });
  }
  await app.invoke("automation_browser_script", { script: "document.getElementById('blank').click();" });
  await app.waitFor("return window.__title.some((t) => t.title === 'Second page');");
  assert.equal((await app.invoke("automation_browser_view")).value.url, `http://127.0.0.1:${port}/second.html`);
  const seen = (await app.run("return window.__state;")).map((s) => s.url);
  for (const refused of ["mailto:", "file:", "widget:", "doskel:"])
    assert.ok(!seen.some((u) => u.startsWith(refused)), `${refused} was loaded: ${seen}`);

  // The view's pages have no way to the app's commands.
  await app.invoke("automation_browser_script", {
    script: `window.webkit?.messageHandlers?.doskel?.postMessage({ doskel: "call", id: 1, name: "automation_mark", args: {} });
      fetch("doskel://localhost/command/automation_mark", { method: "POST", body: "x", headers: { "x-token": "t" } }).catch(() => {});
      fetch("doskel://localhost/command/notify_turn_end", { method: "POST", body: "{}" }).catch(() => {});
      document.title = "tried";`,
  });
  await app.waitFor("return window.__title.some((t) => t.title === 'tried');");
  assert.deepEqual(await app.invoke("automation_marks"), { ok: true, value: 0 });

  assert.deepEqual(await call("browser_close"), { ok: true, value: null });
  assert.deepEqual(await app.invoke("automation_browser_view"), { ok: true, value: null });
});

// The view's place against the frame's box: 1 CSS pixel inside its border.
const viewMatchesBox = async () => {
  const view = (await app.invoke("automation_browser_view")).value;
  const box = await app.run(
    "const r = document.querySelector('.browser-box').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];",
  );
  const want = [box[0] + 1, box[1] + 1, box[2] - 2, box[3] - 2];
  const got = [view.x, view.y, view.width, view.height];
  return got.every((v, i) => Math.abs(v - want[i]) <= 1) || `view ${got} box ${want}`;
};

test("the browser frame shows the task's page, drives the view and closes it", async () => {
  const frameShown = "return !document.querySelector('.browser-frame').hidden;";
  const field = "document.querySelector('.browser-address')";
  // An address the view may not open: the frame goes again and says why.
  await app.invoke("automation_emit", { name: "browser://open", payload: { task: 1, url: "ftp://example.org/" } });
  await app.waitFor(
    "return document.querySelector('.toast-error')?.textContent === 'Only http and https addresses can be opened.';",
  );
  assert.equal(await app.run(frameShown), false);
  assert.deepEqual(await app.invoke("automation_browser_view"), { ok: true, value: null });
  // Another task's page is not this frame's.
  await app.invoke("automation_emit", { name: "browser://open", payload: { task: 2, url: `127.0.0.1:${port}` } });

  await app.invoke("automation_emit", { name: "browser://open", payload: { task: 1, url: `127.0.0.1:${port}` } });
  await app.waitFor(`return ${field}.value === "http://127.0.0.1:${port}/" && ${field}.title === "First page";`);
  assert.equal(await app.run(frameShown), true);
  await app.waitFor("return document.querySelector('.browser-loading') === null;");
  assert.equal(await viewMatchesBox(), true);
  assert.equal((await app.invoke("automation_browser_view")).value.visible, true);
  await app.screenshot(join(screenshotDir, "browser-frame-light.png"));

  // A link in the page moves the address and the title; back comes back.
  await app.invoke("automation_browser_script", { script: "document.getElementById('blank').click();" });
  await app.waitFor(
    `return ${field}.value === "http://127.0.0.1:${port}/second.html" && ${field}.title === "Second page";`,
  );
  await app.run("document.querySelector('.browser-back').click(); return null;");
  await app.waitFor(`return ${field}.value === "http://127.0.0.1:${port}/" && ${field}.title === "First page";`);

  // What the person types is sent as typed, on Enter.
  await app.run(`const f = ${field}; f.focus(); f.value = "http://127.0.0.1:${port}/second.html";
    f.dispatchEvent(new Event("input", { bubbles: true }));
    f.form.requestSubmit(); return null;`);
  await app.waitFor(`return ${field}.title === "Second page";`);
  assert.equal((await app.invoke("automation_browser_view")).value.url, `http://127.0.0.1:${port}/second.html`);

  // The window's size changes: the view follows the box.
  const [w, h] = await app.run("return [window.innerWidth, window.innerHeight];");
  await app.resize(w - 120, h - 80);
  await app.waitFor(`return document.querySelector('.browser-box').getBoundingClientRect().width < ${w - 100};`);
  await until(viewMatchesBox, "the view follows the box");

  // A card on top: the native view steps aside while it is open.
  await app.run(`const box = document.querySelector('textarea[name=line]'); box.value = "/settings";
    box.form.requestSubmit(); return null;`);
  await app.waitFor("return document.querySelector('.card') !== null;");
  await until(
    async () => (await app.invoke("automation_browser_view")).value.visible === false,
    "view hidden under the card",
  );
  await app.run(
    "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return null;",
  );
  await app.waitFor("return document.querySelector('.card') === null;");
  await until(
    async () => (await app.invoke("automation_browser_view")).value.visible === true,
    "view back after the card",
  );

  await app.run("document.querySelector('.browser-close').click(); return null;");
  await app.waitFor("return document.querySelector('.browser-frame').hidden;");
  await until(async () => (await app.invoke("automation_browser_view")).value === null, "view closed");
});

test("the browser frame in the dark", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    await dark.invoke("automation_emit", { name: "browser://open", payload: { task: 1, url: `127.0.0.1:${port}` } });
    await dark.waitFor("return document.querySelector('.browser-address').title === 'First page';");
    await dark.screenshot(join(screenshotDir, "browser-frame-dark.png"));
  } finally {
    await dark.close();
  }
});

test("the status-bar menu takes the labels the front end sends", async () => {
  assert.deepEqual(await call("set_tray_labels", { show: "Doskel zeigen", quit: "Beenden" }), {
    ok: true,
    value: null,
  });
  assert.deepEqual((await app.invoke("automation_tray_labels")).value, ["Doskel zeigen", "Beenden"]);
});

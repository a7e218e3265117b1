// A page's shared data before the app is published or shared: the main
// window keeps it as a draft under the app's uid, the page reads it back
// after a reload, and the app as a desktop widget reaches the same draft
// through the main window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { newWindow, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const PAGE =
  "<!doctype html><html><head><title>Guest book</title>" +
  '<script type="application/json" id="doskel-shared">{"entries":{"write":"owner"}}</script>' +
  "</head><body><h1 id=t>Guest book</h1></body></html>";
const WINDOW_0 = '.pane[data-window="0"] iframe';

const sql = (home, query) =>
  execFileSync("sqlite3", [join(home, "library.sqlite"), query], { encoding: "utf8" }).trim();

// Runs `body` in the app page shown by the frame `selector` of the current window.
async function inFrame(app, selector, body) {
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(selector)});`);
  const frame = (await app.post("/element", { using: "css selector", value: selector }))[ELEMENT];
  await app.post("/frame", { id: { [ELEMENT]: frame } });
  try {
    await app.waitFor("return !!window.doskel && document.getElementById('t') !== null;");
    return await app.run(body);
  } finally {
    await app.post("/frame/parent");
  }
}

const entries = (app, selector) =>
  inFrame(
    app,
    selector,
    `return doskel.shared.list("entries").then((list) => list.map((r) => r.value), (e) => "failed: " + e.message);`,
  );

test("a page's draft of shared data survives a reload and reaches the app's desktop widget", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-shared-"));
  const anthropic = await startAnthropic();
  let app;
  try {
    app = await startApp({
      windowManager: true,
      home,
      env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
      config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
    });
    await app.run(`window.__saved = window.doskelListen("agent://saved"); return null;`);
    const main = await app.get("/window");

    anthropic.reply(toolReply("render_ui", { title: "Guest book", html: PAGE }));
    anthropic.reply(textReply(["Your guest book is ready."]));
    const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
    await app.post(`/element/${box}/value`, { text: "A guest book" + ENTER });
    await app.waitFor("return window.__saved.length > 0;");
    const id = Number(sql(home, "SELECT id FROM apps WHERE title = 'Guest book';"));

    const added = await inFrame(
      app,
      WINDOW_0,
      `return doskel.shared.add("entries", { name: "Ann" }).then((r) => r, (e) => "failed: " + e.message);`,
    );
    assert.equal(added.ok, true, JSON.stringify(added));
    const uid = sql(home, `SELECT value FROM meta WHERE key = 'app-uid:${id}';`);
    assert.match(uid, /^[0-9a-f]{32}$/);
    const draft = JSON.parse(await app.run(`return localStorage.getItem("doskel:shared-draft:" + args[0]);`, uid));
    assert.deepEqual(Object.keys(draft.records.entries), [added.key]);

    // The page starts over and finds its record; an undeclared collection says so.
    await inFrame(app, WINDOW_0, "location.reload(); return null;");
    assert.deepEqual(await entries(app, WINDOW_0), [{ name: "Ann" }]);
    assert.equal(
      await inFrame(app, WINDOW_0, `return doskel.shared.add("other", 1).then(() => "ok", (e) => e.message);`),
      "This page has no shared collection “other”.",
    );

    // The desktop widget's calls are answered by the main window.
    assert.equal(await app.run("return window.doskelCall('desktop_widget_add', { task: 1 });"), null);
    const widget = await newWindow(app, [main]);
    await app.post("/window", { handle: widget });
    assert.deepEqual(await entries(app, "iframe.widget"), [{ name: "Ann" }]);
    await app.post("/window", { handle: main });
  } finally {
    await app?.close();
    await anthropic.close();
    rmSync(home, { recursive: true, force: true });
  }
});

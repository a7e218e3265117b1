// Desktop widgets on a display with a real window manager: an app made in
// the main window goes onto the desktop in a frameless window of its own,
// below other windows and on every workspace; its page gets the window's
// key once; pinning keeps it above; a new start reopens it where it was.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { newWindow, screenshotDir, startApp } from "./support/driver.mjs";
import { output } from "./support/x_windows.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const PAGE =
  "<!doctype html><html><head><title>Tea timer</title></head>" +
  "<body><h1>Tea timer</h1><p id='presets'>Green 2 min · Black 4 min · Herbal 6 min</p></body></html>";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(50);
  }
}

// The client area of the window with this title, as the X server has it.
async function clientOf(display, title) {
  const info = await output(display, "xwininfo", ["-name", title]);
  const read = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  return { x: read("Absolute upper-left X"), y: read("Absolute upper-left Y"), w: read("Width"), h: read("Height") };
}

const wmState = (display, title) =>
  output(display, "xprop", ["-name", title, "_NET_WM_STATE", "_NET_WM_DESKTOP", "_MOTIF_WM_HINTS"]);

// A command call from the page of the current window through its bridge, as
// the host page makes them: {ok, value}.
const callFromPage = (app, name, args = {}) =>
  app.run(
    `return new Promise((resolve) => {
       const id = 900000 + Math.floor(Math.random() * 99999);
       const heard = (event) => {
         const m = event.data;
         if (event.source !== window || !m || m.doskel !== "reply" || m.id !== id) return;
         window.removeEventListener("message", heard);
         resolve({ ok: m.ok === true, value: m.value });
       };
       window.addEventListener("message", heard);
       window.postMessage({ doskel: "call", id, name: args[0], args: args[1] }, location.origin);
     });`,
    name,
    args,
  );

async function makeApp(app, anthropic) {
  anthropic.reply(toolReply("render_ui", { title: "Tea timer", html: PAGE }));
  anthropic.reply(textReply(["Your tea timer is ready."]));
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  await app.post(`/element/${box}/value`, { text: "A tea timer" + ENTER });
  await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');");
  await app.waitFor(
    "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === 'Your tea timer is ready.';",
  );
  return box;
}

for (const scheme of ["light", "dark"]) {
  test(`a widget opens on the desktop, hands its key out once, pins and comes back (${scheme})`, async () => {
    const home = mkdtempSync(join(tmpdir(), "doskel-e2e-widgets-"));
    const anthropic = await startAnthropic();
    const start = () =>
      startApp({
        windowManager: true,
        home,
        scheme,
        env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
        config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
      });
    let app;
    try {
      app = await start();
      try {
        await app.waitFor("return document.visibilityState === 'visible';");
        const main = await app.get("/window");
        // Nothing on screen yet: the front end says so and asks nothing.
        const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
        await app.post(`/element/${box}/value`, { text: "/export-as-widget" + ENTER });
        await app.waitFor(
          "return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Open an app first.'));",
        );

        await makeApp(app, anthropic);
        await app.post(`/element/${box}/value`, { text: "/export-as-widget" + ENTER });
        await app.waitFor(
          "return !!document.querySelector('.toast:not(:empty)') && !document.querySelector('.toast').textContent.includes('Open an app first');",
        );
        assert.match(await app.run("return document.querySelector('.toast').textContent;"), /^Added to your desktop\./);
        // The toast stands clear of the answer and of the message box.
        const overlaps = await app.run(
          `await Promise.all(document.querySelector('.toast').getAnimations().map((a) => a.finished));
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         const toast = document.querySelector('.toast').getBoundingClientRect();
         const apart = (a, b) => a.bottom <= b.top || b.bottom <= a.top || a.right <= b.left || b.right <= a.left;
         return ['.answer', '.composer'].filter((css) => !apart(toast, document.querySelector(css).getBoundingClientRect()));`,
        );
        assert.deepEqual(overlaps, []);
        await app.screenshot(join(screenshotDir, `main-widget-added-${scheme}.png`));
        const widget = await newWindow(app, [main]);

        // Frameless, 420 × 600 at the top-right of the work area, 24 px in;
        // below other windows, out of the taskbar and pager, on every desktop.
        const workArea = await output(app.display, "xprop", ["-root", "_NET_WORKAREA"]);
        assert.match(workArea, /=/, `the window manager's work area could not be read: ${JSON.stringify(workArea)}`);
        const area = workArea.split("=")[1].split(",").map(Number);
        await until(async () => {
          const c = await clientOf(app.display, "Doskel widget");
          return c.w === 420 && c.h === 600 && c.x === area[0] + area[2] - 420 - 24 && c.y === area[1] + 24;
        }, "placed at the top right");
        const state = await wmState(app.display, "Doskel widget");
        assert.match(state, /_NET_WM_STATE_BELOW/);
        assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
        assert.match(state, /_NET_WM_STATE_SKIP_PAGER/);
        assert.match(state, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/);
        assert.match(state, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0, 0x0, 0x0/);

        // The same app again focuses the widget it has.
        assert.equal(await app.run("return window.doskelCall('desktop_widget_add', { task: 1 });"), null);
        await sleep(300);
        assert.equal((await app.get("/window/handles")).length, 2);

        await app.post("/window", { handle: widget });
        await app.waitFor("return document.title === 'Tea timer' && !!document.querySelector('iframe.widget');");
        // The key went out before the frame existed; never again.
        assert.deepEqual(await callFromPage(app, "desktop_widget_hello"), { ok: false, value: "unauthorized" });
        const frame = (await app.post("/element", { using: "css selector", value: "iframe.widget" }))[ELEMENT];
        assert.match(await app.run("return args[0].src;", { [ELEMENT]: frame }), /^widget:\/\//);
        await app.post("/frame", { id: { [ELEMENT]: frame } });
        await app.waitFor("return document.getElementById('presets') !== null;");
        await app.post("/frame/parent");
        await app.run(
          "document.body.classList.add('waiting'); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;",
        );
        await app.screenshot(join(screenshotDir, `desktop-widget-${scheme}.png`));
        await app.run("document.body.classList.remove('waiting'); return null;");

        // "Open in Doskel" hands the app to the main window.
        await app.post("/window", { handle: main });
        await app.run("window.__opened = window.doskelListen('deskwidget://open'); return null;");
        await app.post("/window", { handle: widget });
        await app.run("document.querySelector('button[name=open]').click(); return null;");
        await app.post("/window", { handle: main });
        await app.waitFor("return window.__opened.length === 1;");
        const appId = await app.run("return window.__opened[0];");
        assert.equal(typeof appId, "number");
        // The main window shows the app again, opened from the library.
        await app.waitFor(
          "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === 'Opened from your library.';",
        );
        assert.equal(await app.run("return document.querySelector('.toast-error');"), null);

        // A move lands in the file once the burst is over.
        await app.post("/window", { handle: widget });
        await app.post("/window/rect", { x: 300, y: 200 });
        await until(() => {
          const [entry] = JSON.parse(readFileSync(join(home, "desktop-widgets.json"), "utf8"));
          return entry?.x === 300 && entry?.y === 200 && entry?.w === 420 && entry?.h === 600;
        }, "the moved place saved");

        // Pin: above instead of below, and the file says so.
        await app.run("document.querySelector('button[name=pin]').click(); return null;");
        await app.waitFor("return document.querySelector('button[name=pin]').getAttribute('aria-pressed') === 'true';");
        await until(async () => {
          const s = await wmState(app.display, "Doskel widget");
          return s.includes("_NET_WM_STATE_ABOVE") && !s.includes("_NET_WM_STATE_BELOW");
        }, "kept above");
        const saved = JSON.parse(readFileSync(join(home, "desktop-widgets.json"), "utf8"));
        assert.equal(saved.length, 1);
        assert.deepEqual(Object.keys(saved[0]), ["app_id", "x", "y", "w", "h", "pinned"]);
        assert.equal(saved[0].pinned, true);
        assert.equal(saved[0].app_id, appId);

        // A reload of the page finds the key handed out: it says it could not start.
        await app.post("/window", { handle: widget });
        await app.run("location.reload(); return null;").catch(() => null);
        await app.waitFor(
          "return document.querySelector('.widget-note p')?.textContent === 'This widget could not start.' && !document.querySelector('iframe.widget');",
        );
        await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
        await app.screenshot(join(screenshotDir, `desktop-widget-failed-${scheme}.png`));

        await app.post("/window", { handle: main });
        await app.run("window.doskelCall('quit', {}); return null;").catch(() => null);
        await sleep(500);
      } finally {
        await app.close();
      }

      // A new start reopens the widget where it was, pinned.
      app = await start();
      try {
        const before = JSON.parse(readFileSync(join(home, "desktop-widgets.json"), "utf8"))[0];
        await until(async () => {
          const c = await clientOf(app.display, "Doskel widget");
          return c.w === 420 && c.h === 600 && c.x === before.x && c.y === before.y;
        }, "reopened where it was");
        assert.match(await wmState(app.display, "Doskel widget"), /_NET_WM_STATE_ABOVE/);
        assert.deepEqual([before.x, before.y], [300, 200]);
        // With a widget open, closing the main window only hides it; closing
        // the last widget then leaves the program running in the status bar.
        await app.run("window.doskelInvoke('automation_close_window', { label: 'main' }); return null;");
        await until(
          async () => !(await output(app.display, "xwininfo", ["-name", "Doskel"])).includes("IsViewable"),
          "main hidden",
        );
        await app.run("window.doskelInvoke('automation_close_window', { label: 'deskwidget-1' }); return null;");
        await until(() => readFileSync(join(home, "desktop-widgets.json"), "utf8") === "[]", "removed from the file");
        await sleep(500);
        assert.ok(existsSync(join(home, "instance.json")), "still running");
        await app.invoke("automation_tray_click", { id: "tray-show" });
        await until(
          async () => (await output(app.display, "xwininfo", ["-name", "Doskel"])).includes("IsViewable"),
          "main shown",
        );
      } finally {
        await app.close();
      }
    } finally {
      await anthropic.close();
      rmSync(home, { recursive: true, force: true });
    }
  });
}

// The program's process for this data directory, found by its environment.
function programPid(home) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readlinkSync(`/proc/${entry}/exe`).endsWith("/doskel")) continue;
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(`BRISEL_HOME=${home}`))
        return Number(entry);
    } catch {}
  }
  return null;
}

test("a widget outlives a SIGTERM: the file still holds it and the next start reopens it", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-widgets-term-"));
  try {
    let app = await startApp({ windowManager: true, home });
    let id;
    try {
      id = Number(
        execFileSync(
          "sqlite3",
          [
            join(home, "library.sqlite"),
            `INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at)
             VALUES ('a tea timer', 'a tea timer', 'Tea timer', '${PAGE.replaceAll("'", "''")}', 1, 1, 1); SELECT last_insert_rowid();`,
          ],
          { encoding: "utf8" },
        ).trim(),
      );
      // Opened from the library without a model, then put on the desktop.
      const opened = await app.run("return window.doskelCall('open_from_cache', { task: 1, id: args[0] });", id);
      assert.deepEqual(opened, { title: "Tea timer", prompt: "a tea timer", path: "" });
      assert.equal(await app.run("return window.doskelCall('desktop_widget_add', { task: 1 });"), null);
      const file = join(home, "desktop-widgets.json");
      await until(
        () => existsSync(file) && JSON.parse(readFileSync(file, "utf8"))[0]?.app_id === id,
        "the widget saved",
      );
      await until(
        async () => (await output(app.display, "xwininfo", ["-name", "Doskel widget"])).includes("IsViewable"),
        "the widget shown",
      );

      const pid = programPid(home);
      assert.ok(pid, "the program's process");
      process.kill(pid, "SIGTERM");
      await until(() => !existsSync(join(home, "instance.json")), "the program ended");
      const saved = JSON.parse(readFileSync(file, "utf8"));
      assert.equal(saved.length, 1);
      assert.equal(saved[0].app_id, id);
    } finally {
      await app.close();
    }

    app = await startApp({ windowManager: true, home });
    try {
      await until(
        async () => (await output(app.display, "xwininfo", ["-name", "Doskel widget"])).includes("IsViewable"),
        "reopened",
      );
      assert.equal(JSON.parse(readFileSync(join(home, "desktop-widgets.json"), "utf8"))[0].app_id, id);
    } finally {
      await app.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// The main window's place from one run to the next, the orderly quit, full
// screen and the prompts panel, on a display with a real window manager.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { newWindow, screenshotDir, startApp, startDisplay, startWindowManager } from "./support/driver.mjs";
import { frameOf, output } from "./support/x_windows.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const binary = resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(50);
  }
}

const fiveLines =
  /^\{\n  "x": (-?\d+),\n  "y": (-?\d+),\n  "w": (\d+),\n  "h": (\d+),\n  "maximized": (true|false)\n\}$/;

test("first run is maximized; the quit writes the state; the next run restores it", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-place-"));
  try {
    let app = await startApp({ windowManager: true, home });
    try {
      await app.waitFor("return document.visibilityState === 'visible';");
      await until(
        async () =>
          (await output(app.display, "xprop", ["-name", "Doskel", "_NET_WM_STATE"])).includes("MAXIMIZED_HORZ"),
        "maximized",
      );
      const { outer } = await frameOf(app.display, "Doskel");
      assert.deepEqual([outer.x, outer.y], [0, 0]);

      assert.equal(await app.run("return window.doskelCall('toggle_fullscreen', {});"), true);
      assert.equal(await app.run("return window.doskelCall('toggle_fullscreen', {});"), false);
      assert.deepEqual(await app.invoke("quit", { token: "wrong" }), { ok: false, value: "unauthorized" });

      // The program may end before the driver has the script's answer.
      await app.run("window.doskelCall('quit', {}); return null;").catch(() => null);
      await until(() => !existsSync(join(home, "instance.json")), "instance.json removed");
      await until(() => existsSync(join(home, "window-state.json")), "state written");
      assert.match(readFileSync(join(home, "window-state.json"), "utf8"), fiveLines);
      assert.equal(fiveLines.exec(readFileSync(join(home, "window-state.json"), "utf8"))[5], "true");
    } finally {
      await app.close();
    }

    writeFileSync(join(home, "window-state.json"), '{"x":100,"y":80,"w":900,"h":600,"maximized":false,"other":1}');
    app = await startApp({ windowManager: true, home });
    try {
      await app.waitFor("return document.visibilityState === 'visible';");
      await until(async () => {
        const { outer } = await frameOf(app.display, "Doskel");
        return outer.x === 100 && outer.y === 80 && outer.w === 900 && outer.h === 600;
      }, "restored at (100, 80), 900 × 600");
      // Another instance has since taken "instance.json": the quit leaves it.
      const foreign = `{"port":1,"key":"${"0".repeat(32)}"}`;
      writeFileSync(join(home, "instance.json"), foreign);
      // The program may end before the driver has the script's answer.
      await app.run("window.doskelCall('quit', {}); return null;").catch(() => null);
      await until(() => readFileSync(join(home, "window-state.json"), "utf8").startsWith("{\n"), "state rewritten");
      assert.equal(
        readFileSync(join(home, "window-state.json"), "utf8"),
        '{\n  "x": 100,\n  "y": 80,\n  "w": 900,\n  "h": 600,\n  "maximized": false\n}',
      );
      assert.equal(readFileSync(join(home, "instance.json"), "utf8"), foreign);
    } finally {
      await app.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test("SIGTERM ends the run in order: state saved, instance file gone, exit code 0", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-term-"));
  const screen = await startDisplay({ own: true });
  const stopWm = await startWindowManager(screen.display);
  try {
    writeFileSync(join(home, "window-state.json"), '{"x":50,"y":60,"w":900,"h":600,"maximized":false,"other":1}');
    const child = spawn(binary, ["--host-local"], {
      env: { ...process.env, DISPLAY: screen.display, BRISEL_HOME: home },
      stdio: "ignore",
    });
    const ended = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
    await until(
      async () => {
        if (!existsSync(join(home, "instance.json"))) return false;
        const { outer } = await frameOf(screen.display, "Doskel");
        return outer.x === 50 && outer.y === 60 && outer.w === 900 && outer.h === 600;
      },
      "main window shown where it was",
      30000,
    );
    child.kill("SIGTERM");
    assert.deepEqual(await ended, { code: 0, signal: null });
    assert.equal(existsSync(join(home, "instance.json")), false);
    // Saved anew in the five-line form (the extra member is gone), with the
    // outer rectangle it was restored to.
    assert.equal(
      readFileSync(join(home, "window-state.json"), "utf8"),
      '{\n  "x": 50,\n  "y": 60,\n  "w": 900,\n  "h": 600,\n  "maximized": false\n}',
    );
  } finally {
    stopWm();
    screen.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

const content = (title, prompts) => ({
  title,
  sub: `${prompts.length} prompts`,
  items: prompts.map((p, i) => ({ p, follow: i > 0 })),
  labels: { copy: "Copy", copied: "Copied", copy_failed: "Copy failed", use: "Use", close: "Done" },
  theme: { tokens: {}, dark: false },
  reduced: false,
});

test("the prompts panel opens beside the main window, follows it and hands a prompt back", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-prompts-"));
  writeFileSync(join(home, "window-state.json"), '{"x":100,"y":50,"w":1200,"h":800,"maximized":false}');
  const app = await startApp({ windowManager: true, home });
  try {
    await app.waitFor("return document.visibilityState === 'visible';");
    const main = await app.get("/window");
    // Before any open: no content; and only the panel may ask.
    for (const name of ["prompts_window_load", "prompts_window_show", "prompts_window_close"])
      assert.deepEqual(await app.invoke(name), { ok: false, value: "unauthorized" }, name);
    assert.deepEqual(
      await app.run(
        "window.__closed = window.doskelListen('prompts://closed'); window.__close = window.doskelListen('prompts://close'); return null;",
      ),
      null,
    );
    assert.deepEqual(await app.invoke("prompts_window_dismiss", { token: "wrong" }), {
      ok: false,
      value: "unauthorized",
    });
    assert.equal(await app.run("return window.doskelCall('prompts_window_dismiss', {});"), null);
    await sleep(200);
    assert.deepEqual(await app.run("return window.__close;"), []);

    assert.equal(
      await app.run(
        "return window.doskelCall('prompts_window_open', { content: args[0] });",
        content("First", ["make a clock", "make it red"]),
      ),
      null,
    );
    const panel = await newWindow(app, [main]);
    await app.post("/window", { handle: panel });
    await app.waitFor("return document.querySelector('.prompts-panel.in') !== null && document.title === 'First';");
    assert.deepEqual(
      await app.run("return [...document.querySelectorAll('.prompt-text')].map((p) => p.textContent);"),
      ["make a clock", "make it red"],
    );
    assert.equal(await app.run("return document.activeElement?.textContent;"), "Done");
    await app.waitFor("return document.querySelector('.prompts-panel').getBoundingClientRect().left === 0;");
    await app.screenshot(join(screenshotDir, "prompts-panel.png"));
    const mainFrame = await frameOf(app.display, "Doskel");
    const placed = await frameOf(app.display, "Doskel prompts");
    assert.equal(placed.client.w, Math.min(Math.trunc((mainFrame.client.w * 3) / 5), 460));
    assert.equal(placed.client.x + placed.client.w, mainFrame.client.x + mainFrame.client.w);
    assert.deepEqual([placed.client.y, placed.client.h], [mainFrame.client.y, mainFrame.client.h]);

    // A second open redraws the panel where it is.
    await app.post("/window", { handle: main });
    assert.equal(
      await app.run("return window.doskelCall('prompts_window_open', { content: args[0] });", {
        ...content("Second", ["draw a cat"]),
        theme: {
          tokens: {
            "--qemo-surface": "#1d1f24",
            "--qemo-surface-2": "#2a2d34",
            "--qemo-fg": "#e8e6e1",
            "--qemo-border": "#3a3d45",
          },
          dark: true,
        },
      }),
      null,
    );
    await app.post("/window", { handle: panel });
    await app.waitFor("return document.title === 'Second';");
    await app.screenshot(join(screenshotDir, "prompts-panel-dark.png"));
    assert.deepEqual((await app.get("/window/handles")).length, 2);
    assert.deepEqual((await frameOf(app.display, "Doskel prompts")).client, placed.client);
    assert.deepEqual(await app.run("return window.doskelInvoke ? 'main' : 'panel';"), "panel");

    // Moving the main window takes the panel along.
    await app.post("/window", { handle: main });
    await app.screenshot(join(screenshotDir, "main-with-prompts-button.png"));
    await app.post("/window/rect", { x: 200, y: 100 });
    await until(async () => {
      const [m, p] = [await frameOf(app.display, "Doskel"), await frameOf(app.display, "Doskel prompts")];
      return (
        m.client.x !== mainFrame.client.x &&
        p.client.x + p.client.w === m.client.x + m.client.w &&
        p.client.y === m.client.y
      );
    }, "the panel followed the main window");

    // "Use" puts the prompt into the main page's message box and the panel goes.
    await app.post("/window", { handle: panel });
    await app.run("document.querySelector('.prompt-row .button.primary').click(); return null;");
    await app.post("/window", { handle: main });
    await app.waitFor("return document.querySelector('textarea[name=line]').value === 'draw a cat';");
    await app.waitFor("return window.__closed.length === 1;");
    assert.equal(
      await app.run(
        "const box = document.querySelector('textarea[name=line]'); return document.activeElement === box && box.selectionStart === box.value.length;",
      ),
      true,
    );
    assert.equal((await app.get("/window/handles")).length, 1);
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("the prompts button lists the requests that made and refined the app in front", async () => {
  const anthropic = await startAnthropic();
  const app = await startApp({
    windowManager: true,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });
  try {
    await app.waitFor("return document.visibilityState === 'visible';");
    const main = await app.get("/window");
    const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    await app.post(`/element/${await find(".prompts-button")}/click`);
    await app.waitFor(
      "return [...document.querySelectorAll('.toast')].some((e) => e.textContent.includes('Open an app first'));",
    );

    const ask = async (text, page, answer) => {
      anthropic.reply(toolReply("render_ui", { title: "Tea timer", html: page }));
      anthropic.reply(textReply([answer]));
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: text + "\uE007" });
      await app.waitFor(
        `return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === ${JSON.stringify(answer)};`,
        30000,
      );
    };
    await ask("A tea timer", "<h1>Tea timer</h1>", "Your tea timer is ready.");
    await ask("Make it green", "<h1 style='color:green'>Tea timer</h1>", "It is green now.");
    await app.post(`/element/${await find(".prompts-button")}/click`);
    const panel = await newWindow(app, [main]);
    await app.post("/window", { handle: panel });
    await app.waitFor("return document.querySelector('.prompts-panel.in') !== null;");
    assert.deepEqual(
      await app.run("return [...document.querySelectorAll('.prompt-text')].map((p) => p.textContent);"),
      ["A tea timer", "Make it green"],
    );
    assert.equal(await app.run("return document.title;"), "Tea timer");
    await app.screenshot(join(screenshotDir, "prompts-panel-of-app.png"));
    await app.post("/window", { handle: main });
    assert.equal(
      await app.run("return document.querySelector('.prompts-button').getAttribute('aria-pressed');"),
      "true",
    );
  } finally {
    await app.close();
    await anthropic.close();
  }
});

test("closing the main window hides it while widgets are open, else ends the run in order", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-close-"));
  const app = await startApp({ windowManager: true, home });
  try {
    await app.waitFor("return document.visibilityState === 'visible';");
    const instance = join(home, "instance.json");
    const viewable = async () => (await output(app.display, "xwininfo", ["-name", "Doskel"])).includes("IsViewable");

    // With a widget open the close only hides the window; the state is saved.
    assert.match(await app.invoke("automation_add_widget_record").then((r) => r.value), /^deskwidget-\d+$/);
    assert.equal(await app.run("return window.doskelInvoke('automation_close_window', { label: 'main' });"), null);
    await until(async () => !(await viewable()), "main window hidden");
    assert.ok(existsSync(instance));
    await until(() => existsSync(join(home, "window-state.json")), "state saved on the close request");
    unlinkSync(join(home, "window-state.json"));
    // The status bar brings it back, where it was.
    await app.invoke("automation_tray_click", { id: "tray-show" });
    await until(viewable, "main window shown again");
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("the quit with the browser view and a popup open still ends the run in order", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-quit-view-"));
  writeFileSync(join(home, "window-state.json"), '{"x":100,"y":80,"w":900,"h":600,"maximized":false}');
  const site = createServer((_, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<title>A page</title><p>a page</p>");
  });
  await new Promise((done) => site.listen(0, "127.0.0.1", done));
  const app = await startApp({ windowManager: true, home });
  try {
    await app.waitFor("return document.visibilityState === 'visible';");
    const address = `http://127.0.0.1:${site.address().port}/`;
    assert.equal(
      await app.run("return window.doskelCall('browser_open', { url: args[0], rect: [0, 0, 400, 300] });", address),
      address,
    );
    assert.equal(await app.run("return window.open('about:blank', 'p') !== null;"), true);
    await app.waitFor(
      `return window.doskelInvoke('automation_browser_view').then((v) => v?.url === ${JSON.stringify(address)});`,
    );
    await app.run("window.doskelCall('quit', {}); return null;").catch(() => null);
    await until(() => !existsSync(join(home, "instance.json")), "instance.json removed");
    await until(() => readFileSync(join(home, "window-state.json"), "utf8").startsWith("{\n"), "state saved");
    assert.match(readFileSync(join(home, "window-state.json"), "utf8"), fiveLines);
  } finally {
    await app.close();
    site.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("closing the main window with no widget open ends the run through the orderly quit", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-close-"));
  writeFileSync(join(home, "window-state.json"), '{"x":100,"y":80,"w":900,"h":600,"maximized":false,"other":1}');
  const app = await startApp({ windowManager: true, home });
  try {
    await app.waitFor("return document.visibilityState === 'visible';");
    await app.run("window.doskelInvoke('automation_close_window', { label: 'main' }); return null;").catch(() => null);
    await until(() => !existsSync(join(home, "instance.json")), "instance.json removed");
    assert.equal(
      readFileSync(join(home, "window-state.json"), "utf8"),
      '{\n  "x": 100,\n  "y": 80,\n  "w": 900,\n  "h": 600,\n  "maximized": false\n}',
    );
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});

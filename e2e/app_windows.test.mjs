// App windows on a display with a real window manager: a second start with
// `--app <id>` hands the app over and it opens in a decorated window with
// the app's title, showing the app through the widget host page, so its
// storage is the one the main window sees; a second hand-off opens nothing new; a moved window's
// rectangle lands in "app-windows.json"; the next start with `--app` puts
// the window back there, and closing it, with the main window hidden, ends
// the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { crc32, deflateSync } from "node:zlib";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { newWindow, screenshotDir, startApp } from "./support/driver.mjs";
import { frameOf, output } from "./support/x_windows.mjs";

const binary = resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TITLE = "Plant log";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(50);
  }
}

function secondStart(home, display, args) {
  return new Promise((done, failed) => {
    const child = spawn(binary, args, {
      env: { ...process.env, BRISEL_HOME: home, DISPLAY: display },
      stdio: "ignore",
    });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      failed(new Error("the second start did not end"));
    }, 10000);
    child.on("error", failed);
    child.on("exit", (code) => {
      clearTimeout(timer);
      done(code);
    });
  });
}

// A one-colour square RGBA PNG, and an icon file holding it in two sizes,
// laid out as the program writes its app icons.
function png(side) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, "latin1"), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(side * 4, Buffer.from([40, 140, 90, 255]))]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: side }, () => row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", pixels),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function icon(sides) {
  const pictures = sides.map(png);
  const head = Buffer.alloc(6 + 16 * sides.length);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(sides.length, 4);
  let offset = head.length;
  sides.forEach((side, i) => {
    const at = 6 + 16 * i;
    head[at] = side % 256;
    head[at + 1] = side % 256;
    head.writeUInt16LE(1, at + 4);
    head.writeUInt16LE(32, at + 6);
    head.writeUInt32LE(pictures[i].length, at + 8);
    head.writeUInt32LE(offset, at + 12);
    offset += pictures[i].length;
  });
  return Buffer.concat([head, ...pictures]);
}

const appWindows = (app) => app.invoke("automation_app_windows").then((a) => a.value);

test("an app handed over opens in its own window, remembers its place and ends the program when closed last", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-appwin-"));
  try {
    let app = await startApp({ windowManager: true, home });
    let id;
    let saved;
    try {
      const main = await app.get("/window");
      id = execFileSync(
        "sqlite3",
        [
          join(home, "library.sqlite"),
          `INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at)
           VALUES ('a plant log', 'a plant log', '${TITLE}', '<h1 id=t>Plants</h1>', 1, 1, 1); SELECT last_insert_rowid();`,
        ],
        { encoding: "utf8" },
      ).trim();

      assert.equal(await secondStart(home, app.display, ["--app", id]), 0);
      await until(async () => (await appWindows(app)).some((w) => w.title === TITLE), "the app's window");
      const [opened] = await appWindows(app);
      assert.deepEqual(opened, { label: "deskwidget-1", app: Number(id), title: TITLE, decorated: true, icon: false });
      // The window manager framed it: a decorated window has a title bar.
      await until(async () => (await frameOf(app.display, TITLE)).extents.top > 0, "a frame with a title bar");

      // The window shows the host page with the whole window for the app;
      // the app's storage goes through the host into the store the main
      // window reads.
      await app.post("/window", { handle: await newWindow(app, [main]) });
      await app.waitFor(
        "return document.body.classList.contains('app-window') && !!document.querySelector('iframe.widget');",
      );
      assert.match(await app.run("return location.href;"), /desktop-widget\.html$/);
      const frame = (await app.post("/element", { using: "css selector", value: "iframe.widget" }))[ELEMENT];
      await app.post("/frame", { id: { [ELEMENT]: frame } });
      await app.waitFor("return document.getElementById('t')?.textContent === 'Plants' && !!window.doskel;");
      assert.equal(await app.run("return window.doskel.storage.set('watered', { days: 3 });"), null);
      assert.deepEqual(await app.run("return window.doskel.storage.get('watered');"), { days: 3 });
      await app.post("/frame/parent");
      await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
      await app.screenshot(join(screenshotDir, "app-window.png"));
      await app.post("/window", { handle: main });
      // Another window's write reaches this page's storage a moment later,
      // through WebKit's storage process.
      await app.waitFor(`return localStorage.getItem('doskel:${id}:watered') === '{"days":3}';`);

      // A second hand-off brings the same window forward.
      assert.equal(await secondStart(home, app.display, [`--app=${id}`]), 0);
      await sleep(300);
      assert.equal((await appWindows(app)).length, 1);

      assert.deepEqual(await app.invoke("automation_move_app_window", { app: Number(id), x: 210, y: 160 }), {
        ok: true,
        value: null,
      });
      const file = join(home, "app-windows.json");
      await until(async () => {
        if (!existsSync(file)) return false;
        const { outer, client } = await frameOf(app.display, TITLE);
        const expected = `{\n  "${id}": {\n    "x": ${outer.x},\n    "y": ${outer.y},\n    "w": ${client.w},\n    "h": ${client.h}\n  }\n}`;
        return outer.x === 210 && outer.y === 160 && readFileSync(file, "utf8") === expected;
      }, "the moved rectangle in app-windows.json");
      saved = JSON.parse(readFileSync(file, "utf8"))[id];
    } finally {
      await app.close();
    }

    // Started for the app alone: its window comes back where it was, with
    // the app's icon, and the main window stays hidden.
    mkdirSync(join(home, "apps"), { recursive: true });
    writeFileSync(join(home, "apps", `${id}.ico`), icon([16, 256]));
    app = await startApp({ windowManager: true, home, args: ["--app", id] });
    try {
      await until(async () => (await appWindows(app)).length === 1, "the app's window at start");
      assert.equal((await appWindows(app))[0].icon, true);
      const icons = await output(app.display, "xprop", ["-name", TITLE, "_NET_WM_ICON"]);
      assert.match(icons, /Icon \(16 x 16\)/);
      await until(async () => {
        const { outer, client } = await frameOf(app.display, TITLE);
        return outer.x === saved.x && outer.y === saved.y && client.w === saved.w && client.h === saved.h;
      }, "the remembered rectangle");
      assert.equal(await app.run("return document.visibilityState;"), "hidden");
      assert.ok(existsSync(join(home, "instance.json")));
      await app.invoke("automation_close_app_window", { app: Number(id) }).catch(() => null);
      await until(() => !existsSync(join(home, "instance.json")), "the program ended");
    } finally {
      await app.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

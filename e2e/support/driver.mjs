// Starts the real program under WebKitWebDriver and talks to it through the
// driver's HTTP interface. Each session has its own driver on a free port,
// its own data directory and its own process group, so sessions run side by
// side and nothing outlives the test.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { output } from "./x_windows.mjs";

const binary = resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel");
// Screenshots go beside the build that made the program: <build>/screenshots.
export const screenshotDir = resolve(dirname(binary), "..", "screenshots");
const deadline = (ms) => AbortSignal.timeout(ms);
// How long a wait may last before it counts as hung. Tests run beside
// builds and other tests, so this only stops what would never happen; it is
// no estimate of how soon things happen, and waits end on their condition.
export const PATIENCE = 60000;

// WebKitWebDriver gives the program it launches an inspector port that was
// free when it asked (a probe socket it closes again), and the program binds
// it only as it starts: two starts at once, in two test files, can be handed
// the same port, and then one program cannot listen and its driver takes over
// the other's session. So starts go one at a time across the test processes,
// each from its driver's port to its session, for 15 s at most; a holder
// that has died leaves the lock to the next.
const startLock = join(tmpdir(), "doskel-e2e-start.lock");
const START_HOLD_MS = 15000;

// The pid of a holder that has ended, or 0 while the holder lives (a lock
// whose pid is not written yet is being taken, unless it has been so a while).
function deadHolder() {
  let text;
  try {
    text = readFileSync(join(startLock, "pid"), "utf8");
  } catch {
    try {
      return Date.now() - statSync(startLock).mtimeMs > 5000 ? -1 : 0;
    } catch {
      return 0;
    }
  }
  try {
    process.kill(Number(text), 0);
    return 0;
  } catch (error) {
    return error.code === "ESRCH" ? Number(text) : 0;
  }
}

export async function takeStartLock() {
  for (;;) {
    try {
      mkdirSync(startLock);
      writeFileSync(join(startLock, "pid"), String(process.pid));
      // Once only: after that the lock may be another start's. A start
      // whose program never comes up (its driver then waits for ever) lets
      // the others go after a while; a program binds its port as it starts.
      let held = true;
      const release = () => {
        if (held) rmSync(startLock, { recursive: true, force: true });
        held = false;
        clearTimeout(timer);
      };
      const timer = setTimeout(release, START_HOLD_MS);
      timer.unref();
      return release;
    } catch (error) {
      if (error.code !== "EEXIST") throw error;
    }
    const dead = deadHolder();
    await sleep(20);
    // The same ended holder still: nobody has taken the lock over meanwhile.
    if (dead !== 0 && deadHolder() === dead) rmSync(startLock, { recursive: true, force: true });
  }
}

export function freePort() {
  return new Promise((done, failed) => {
    const server = createServer();
    server.on("error", failed);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `ms` bounds a request the driver itself does not bound; null leaves the
// answer to the driver, which gives one however long the work takes.
async function request(base, method, path, body, ms = PATIENCE + 15000) {
  const response = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: ms === null ? undefined : deadline(ms),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
  return json.value;
}

// A display of its own when there is none: Xvfb picks a free number itself
// and writes it to the pipe, so parallel tests never race for one. It does
// not reset when its last client leaves: a client that came while it reset
// (the window manager, just after a probe had looked) was let in and then
// dropped ("Failed to open the display", a few times in 500 starts).
async function startDisplay({ own = false } = {}) {
  if (process.env.DISPLAY && !own) return { display: process.env.DISPLAY, stop() {} };
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((done, failed) => {
    let text = "";
    const timer = setTimeout(() => failed(new Error("Xvfb did not start")), PATIENCE);
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        done(text.trim());
      }
    });
    xvfb.on("exit", () => failed(new Error("Xvfb ended at start")));
  });
  return { display: `:${number}`, stop: () => xvfb.kill("SIGKILL") };
}

// A window manager on the display, for tests of window placement: openbox
// frames, maximizes and keeps windows where they are asked to be. It runs
// on a display of the test's own, so two of them never meet.
export async function startWindowManager(display) {
  const wm = spawn("openbox", ["--sm-disable"], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, DISPLAY: display },
  });
  // What it says when it gives up (openbox writes its messages to both).
  let said = "";
  wm.stdout.on("data", (c) => (said += c));
  wm.stderr.on("data", (c) => (said += c));
  let ended = false;
  wm.on("close", (code, signal) => (ended = `code ${code}, signal ${signal}`));
  wm.on("error", (e) => (ended = String(e)));
  // Ready once it names itself on the root window and has published the
  // work area that tests place windows by; a test that went on before then
  // would read a screen without a window manager.
  const ready = async () =>
    (await output(display, "xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])).includes("window id") &&
    (await output(display, "xprop", ["-root", "_NET_WORKAREA"])).includes("=");
  for (const giveUp = Date.now() + PATIENCE; !(await ready()); await sleep(50)) {
    if (ended || Date.now() > giveUp) {
      wm.kill("SIGKILL");
      throw new Error(
        `${ended ? `the window manager ended at start (${ended})` : "the window manager did not start"}: ${said}`,
      );
    }
  }
  return () => wm.kill("SIGKILL");
}

export { startDisplay };

// `windowManager` starts the program on a display of its own with openbox
// (`ownDisplay`: a display of its own without one, where focus is the test's)
// (and `beforeStart(display)` runs there first, e.g. to set monitors);
// `home` reuses a data directory, which the session then leaves in place;
// `env` adds to the program's environment; `config`, when given, is written
// as the data directory's "config.toml" before the program starts. `scheme`
// ("light" or "dark") sets the desktop's preference through a GTK settings
// file of the test's own, which WebKitGTK turns into the page's
// prefers-color-scheme. `keepStderr` keeps what the program and its driver
// write to the standard error for `app.stderr()` (still shown as well).
export async function startApp({
  args = [],
  env = {},
  scheme,
  config,
  windowManager = false,
  ownDisplay = false,
  home: given,
  beforeStart,
  keepStderr = false,
  // false: the library's place comes from `args` and the settings.
  hostLocal = true,
} = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), "doskel-e2e-"));
  if (config !== undefined) writeFileSync(join(home, "config.toml"), config);
  if (scheme) {
    const xdg = join(home, "xdg-config");
    mkdirSync(join(xdg, "gtk-3.0"), { recursive: true });
    writeFileSync(
      join(xdg, "gtk-3.0", "settings.ini"),
      `[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=${scheme === "dark" ? 1 : 0}\n`,
    );
    env = { XDG_CONFIG_HOME: xdg, GTK_THEME: "Adwaita", ...env };
  }
  const screen = await startDisplay({ own: windowManager || ownDisplay });
  const stopWm = windowManager ? await startWindowManager(screen.display) : () => {};
  if (beforeStart) await beforeStart(screen.display);
  let driver;
  let base;
  let stderrText = "";
  const releaseStart = await takeStartLock();
  // A driver that ends before it answers lost its port to another process
  // between the probe and its own bind: it gets a new port. One that is
  // slow to start is waited for, however loaded the machine is.
  for (let attempt = 0; attempt < 3 && !base; attempt++) {
    const port = await freePort().catch((error) => {
      releaseStart();
      throw error;
    });
    driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      detached: true,
      stdio: ["ignore", "ignore", keepStderr ? "pipe" : "inherit"],
      env: {
        ...process.env,
        DISPLAY: screen.display,
        BRISEL_HOME: home,
        BRISEL_NO_KEYCHAIN: "1",
        BRISEL_VAULT_KEY: "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
        BRISEL_NO_ERROR_REPORTS: "1",
        BRISEL_NO_UPDATE_CHECK: "1",
        // The interface follows the desktop's language while none is chosen:
        // English, whatever the machine's, unless a test says otherwise.
        LANGUAGE: "en",
        ...env,
      },
    });
    driver.stderr?.on("data", (chunk) => {
      stderrText += chunk;
      process.stderr.write(chunk);
    });
    const candidate = `http://127.0.0.1:${port}`;
    const ended = new Promise((done) => driver.once("exit", done));
    while (driver.exitCode === null && driver.signalCode === null) {
      try {
        await request(candidate, "GET", "/status");
        base = candidate;
        break;
      } catch {
        await Promise.race([sleep(100), ended]);
      }
    }
  }
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    try {
      process.kill(-driver.pid, "SIGKILL");
    } catch {}
    stopWm();
    screen.stop();
    if (!given) rmSync(home, { recursive: true, force: true });
  };
  // Nothing outlives this process, however the test ends.
  process.once("exit", stop);
  if (!base) {
    releaseStart();
    stop();
    throw new Error("WebKitWebDriver did not start");
  }

  let session;
  try {
    session = await request(
      base,
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": {
              binary,
              args: ["--automation", ...(hostLocal ? ["--host-local"] : []), ...args],
            },
          },
        },
      },
      null,
    );
  } catch (error) {
    stop();
    throw error;
  } finally {
    releaseStart();
  }
  const path = `/session/${session.sessionId}`;
  const app = {
    home,
    display: screen.display,
    // The driver's process; the program runs as its child.
    driverPid: driver.pid,
    stderr: () => stderrText,
    get: (p) => request(base, "GET", path + p),
    post: (p, body) => request(base, "POST", path + p, body ?? {}),
    delete: (p) => request(base, "DELETE", path + p),
    // Runs `body` (the text of a function body) in the current browsing
    // context; it gets `args` and returns a value or a promise.
    run: (body, ...args) =>
      request(base, "POST", path + "/execute/async", {
        script: `const done = arguments[arguments.length - 1];
          Promise.resolve().then(() => (async (args) => { ${body} })(Array.from(arguments).slice(0, -1)))
            .then((value) => done({ ok: true, value }), (error) => done({ ok: false, value: String(error && error.message || error) }));`,
        args,
      }).then((r) => {
        if (!r.ok) throw new Error(r.value);
        return r.value;
      }),
    // A raw command call from the main page, answered as {ok, value}.
    invoke: (name, args = {}) =>
      app.run(
        "return window.doskelInvoke(args[0], args[1]).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));",
        name,
        args,
      ),
    waitFor: (body, ms) => waitFor(app, body, ms),
    // Clicks the open approval card's button `label` as a person does: the
    // pointer comes to it from a little way off, and the press waits until
    // the card takes presses (not in its first moments, nor before the
    // pointer moved over it).
    async answerCard(label) {
      const pick = `[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === ${JSON.stringify(label)})`;
      await app.waitFor(`return !!${pick};`);
      const button = await app.run(`return ${pick};`);
      const to = (x, y, duration = 0) => ({ type: "pointerMove", origin: button, x, y, duration });
      const mouse = (actions) =>
        app.post("/actions", {
          actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
        });
      await mouse([to(-40, -20), to(40, 20, 100), to(0, 0, 100)]);
      await app.waitFor("return !!document.querySelector('.approval-card[data-armed]');");
      await mouse([to(0, 0), { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
    },
    // Saves a PNG of the window's page (WebDriver's screenshot) to `path`.
    async screenshot(path) {
      const png = await screenshotPng(app);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, png);
      return path;
    },
    // Sets the window's size and waits until the page has it.
    async resize(width, height) {
      await app.post("/window/rect", { width, height });
      await app.waitFor(`return window.innerWidth === ${width} && window.innerHeight === ${height};`).catch(() => {});
      return app.run("return [window.innerWidth, window.innerHeight];");
    },
    async close() {
      try {
        await request(base, "DELETE", path);
      } catch {}
      stop();
    },
  };
  try {
    await app.post("/timeouts", { script: PATIENCE });
    await app.waitFor(
      "return typeof window.doskelInvoke === 'function' && document.getElementById('root').childElementCount > 0;",
      PATIENCE,
    );
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

// WebDriver's screenshot of the session's window as PNG bytes. WebKit takes
// the shot from the page's next drawn frame, and a page at rest under the
// shared-memory renderer draws none; so while the shot is taken one pixel in
// a corner flickers by 1/255 and frames keep coming.
export async function screenshotPng(session) {
  await session.run(
    "const d = document.createElement('div'); d.setAttribute('aria-hidden', 'true'); d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647'; document.documentElement.append(d); let n = 0; const flicker = () => { if (!d.isConnected) return; d.style.background = n++ % 2 ? 'rgba(0,0,0,0.004)' : 'transparent'; requestAnimationFrame(flicker); }; requestAnimationFrame(flicker); window.__shotFlicker = d; return null;",
  );
  try {
    return Buffer.from(await session.get("/screenshot"), "base64");
  } finally {
    await session.run("window.__shotFlicker?.remove(); delete window.__shotFlicker; return null;").catch(() => {});
  }
}

// The first window handle other than `known`, once it exists.
export async function newWindow(app, known, ms = PATIENCE) {
  const end = Date.now() + ms;
  for (;;) {
    const handle = (await app.get("/window/handles")).find((h) => !known.includes(h));
    if (handle) return handle;
    if (Date.now() > end) throw new Error("no new window appeared");
    await sleep(50);
  }
}

// A script's expression for the text of the newest turn's answer, step by
// step as the conversation shows it.
export const LAST_ANSWER =
  "[...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('')";

// Polls a script until it returns true, for at most `ms`.
export async function waitFor(app, body, ms = PATIENCE) {
  const end = Date.now() + ms;
  for (;;) {
    // A page that is loading may refuse a script for a moment.
    if (await app.run(body).catch(() => false)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for: ${body}`);
    await sleep(50);
  }
}

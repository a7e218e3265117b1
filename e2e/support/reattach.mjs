// A second WebDriver session on a program that is already running, for a
// test that outlives its first session: WebKit ends the session of a
// driven program whose window page crashed, while the program goes on. The
// new driver reaches the program through the inspector server that the
// first driver gave it (its WEBKIT_INSPECTOR_SERVER).
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { PATIENCE, freePort, takeStartLock } from "./driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function reattach(app, programPid) {
  const environ = readFileSync(`/proc/${programPid}/environ`, "utf8").split("\0");
  const target = environ.find((line) => line.startsWith("WEBKIT_INSPECTOR_SERVER="))?.split("=")[1];
  if (!target) throw new Error("the program has no inspector server");
  // Its port is taken like a start's, one start at a time (see driver.mjs).
  const releaseStart = await takeStartLock();
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${target}`, "--host=127.0.0.1"], {
    stdio: ["ignore", "ignore", "inherit"],
    env: { ...process.env, DISPLAY: app.display },
  });
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(PATIENCE),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
    return json.value;
  };
  let session;
  try {
    for (const end = Date.now() + PATIENCE; !session; await sleep(100)) {
      session = await request("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {} } },
      }).catch((error) => {
        if (Date.now() > end) throw error;
        return undefined;
      });
    }
  } finally {
    releaseStart();
  }
  const path = `/session/${session.sessionId}`;
  const run = (body, ...args) =>
    request("POST", path + "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (async (args) => { ${body} })(Array.from(arguments).slice(0, -1)))
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, value: String(error && error.message || error) }));`,
      args,
    }).then((r) => {
      if (!r.ok) throw new Error(r.value);
      return r.value;
    });
  return {
    get: (p) => request("GET", path + p),
    post: (p, body) => request("POST", path + p, body ?? {}),
    run,
    async waitFor(body) {
      const end = Date.now() + PATIENCE;
      for (;;) {
        if (await run(body).catch(() => false)) return;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${body}`);
        await sleep(50);
      }
    },
    close() {
      driver.kill("SIGKILL");
    },
  };
}

// The start of the real program: a first start in an empty data directory,
// a second start that hands its app to the running instance (which opens
// the app's window), and the orderly quit that takes "instance.json" away.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { newWindow, startApp } from "./support/driver.mjs";
import { programPid } from "./support/program_process.mjs";

const binary = resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

// A second start with the same data directory; answers its exit code.
function secondStart(args) {
  return new Promise((done, failed) => {
    const child = spawn(binary, args, { env: { ...process.env, BRISEL_HOME: app.home }, stdio: "ignore" });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      failed(new Error("the second start did not end"));
    }, 10000);
    child.on("error", failed);
    child.on("exit", (code) => {
      clearTimeout(timer);
      done({ code });
    });
  });
}

test("a first start in an empty data directory shows the main window and keeps the library in it", async () => {
  await app.waitFor("return document.visibilityState === 'visible';");
  assert.ok(existsSync(join(app.home, "library.sqlite")));
  const text = readFileSync(join(app.home, "instance.json"), "utf8");
  assert.match(text, /^\{"port":\d+,"key":"[0-9a-f]{32}"\}$/);
  const { port } = JSON.parse(text);
  assert.ok(port > 0 && port < 65536);
});

test("a start maps no network, TLS or archive library: each loads on its first use", async () => {
  await app.waitFor("return document.readyState === 'complete';");
  const maps = readFileSync(`/proc/${programPid(app)}/maps`, "utf8");
  for (const library of ["libcurl", "libcrypto", "libssl", "libgnutls", "libzip"])
    assert.ok(!maps.includes(library), `${library} is mapped at start`);
});

test("a second start hands its app over at once; the app opens in its own window, once", async () => {
  const first = await secondStart(["--host-local", "--app", "7"]);
  assert.equal(first.code, 0);
  const windows = () => app.invoke("automation_app_windows").then((a) => a.value.map((w) => w.app));
  for (let i = 0; i < 100 && (await windows()).length === 0; i++) await sleep(50);
  // An app that is not in the library still gets its window.
  assert.deepEqual(await windows(), [7]);

  assert.equal((await secondStart(["--host-local", "--app=9"])).code, 0);
  for (let i = 0; i < 100 && (await windows()).length < 2; i++) await sleep(50);
  assert.equal((await secondStart(["--host-local", "--app=7"])).code, 0);
  await sleep(300);
  assert.deepEqual(await windows(), [7, 9]);

  // A second open_debug brings the same window back instead of a new one.
  const main = await app.get("/window");
  const before = await app.get("/window/handles");
  assert.equal(await app.run("return window.doskelCall('open_debug', {});"), null);
  const debug = await newWindow(app, before);
  // Its page's script runs there (every page loads its bundle as a module).
  await app.post("/window", { handle: debug });
  await app.waitFor("return document.querySelector('.debug-page #root .count') !== null;");
  await app.post("/window", { handle: main });
  assert.equal(await app.run("return window.doskelCall('open_debug', {});"), null);
  await sleep(300);
  assert.equal((await app.get("/window/handles")).length, before.length + 1);
});

test("quitting from the status-bar menu removes instance.json", async () => {
  const path = join(app.home, "instance.json");
  assert.ok(existsSync(path));
  // The loop ends inside the call, so its answer never comes.
  await app.run("window.doskelInvoke('automation_tray_click', { id: 'tray-quit' }); return null;");
  for (let i = 0; i < 100 && existsSync(path); i++) await sleep(100);
  assert.equal(existsSync(path), false);
});

// A turn that ends while the person looks at another window is announced by
// the desktop's notification service (dunst on a session bus of the test's
// own); the window the person looks at is not interrupted.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { newWindow, startApp } from "./support/driver.mjs";

let app;
let bus;
let dunst;
let address;

const dunstEnv = () => ({ ...process.env, DISPLAY: app.display, DBUS_SESSION_BUS_ADDRESS: address });
const shown = () =>
  ["displayed", "waiting", "history"]
    .map((kind) => Number(execFileSync("dunstctl", ["count", kind], { env: dunstEnv() }).toString().trim()))
    .reduce((a, b) => a + b, 0);

before(async () => {
  bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  address = await new Promise((resolve) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
  });
  // A display of its own: on a shared one, windows of other tests take the focus.
  app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: address }, ownDisplay: true });
  dunst = spawn("dunst", [], { env: dunstEnv(), stdio: "ignore" });
  for (let i = 0; i < 100; i++) {
    try {
      execFileSync("dunstctl", ["count", "displayed"], { env: dunstEnv(), stdio: "ignore" });
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
});
after(async () => {
  await app?.close();
  dunst?.kill();
  bus?.kill();
});

test("a turn's end is announced only when its window is not in front", async () => {
  const mainHandle = await app.get("/window");
  const focused = await app.run("return document.hasFocus();");
  assert.equal(focused, true);
  assert.deepEqual(await app.invoke("notify_turn_end", { title: "Task", body: "Done" }), { ok: true, value: null });
  assert.equal(shown(), 0);

  // A window the person is not looking at announces its turn's end.
  await app.invoke("automation_open_window", { label: "second" });
  const second = await newWindow(app, [mainHandle]);
  await app.post("/window", { handle: second });
  await app.waitFor("return typeof window.doskelCall === 'function';");
  assert.equal(await app.run("return document.hasFocus();"), false);
  const answer = await app.run(
    "return window.doskelInvoke('notify_turn_end', { title: 'Task', body: 'Done' }).then((v) => v, (e) => String(e));",
  );
  assert.equal(answer, null);
  assert.equal(shown(), 1);
});

// The inbox's news say whether the desktop showed them, so that the window
// can say them itself when it did not.
test("inbox news are shown by the desktop only when their window is not in front", async () => {
  const current = await app.get("/window");
  const main = (await app.get("/window/handles")).find((handle) => handle !== current);
  const inbox = (title) =>
    app.run(
      "return window.doskelInvoke('notify_inbox', { title: args[0], body: 'Ana sent you “Plant log”.' }).then((v) => v, (e) => String(e));",
      title,
    );
  // The test before left the driver in the second window, which is not in front.
  assert.equal(await app.run("return document.hasFocus();"), false);
  const before = shown();
  assert.equal(await inbox("Inbox"), true);
  assert.equal(shown(), before + 1);

  await app.post("/window", { handle: main });
  await app.waitFor("return document.hasFocus();");
  assert.equal(await inbox("Inbox"), false);
  assert.equal(shown(), before + 1);
});

// One page cannot lock the person out of the window: its alerts are drawn
// inside its own frame, however many it shows, and a page that never stops
// running is noticed and, on the person's word, closed with the window
// reloaded without it (the reload itself is out of the web driver's sight:
// it ends its session when a page's process is ended).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { newWindow, screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic } from "./support/anthropic_double.mjs";
import { anthropicConfig, inFrame, showPage } from "./support/attacker.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const FRAME = '.pane[data-window="0"] iframe';

const PAGE = `<!doctype html><html><head><title>Prize</title></head><body><h1>Prize</h1>
<script>
  window.nag = () => {
    for (let i = 1; i <= 40; i++) alert("You won prize " + i + "! Click OK to claim it.");
    window.afterAlerts = true;
  };
  window.hang = () => setTimeout(() => { for (;;) {} }, 300);
</script></body></html>`;

let app;
let anthropic;
before(async () => {
  anthropic = await startAnthropic();
  app = await startApp({ env: { ANTHROPIC_API_KEY: "sk-ant-e2e" }, config: anthropicConfig(anthropic) });
});
after(async () => {
  await app?.close();
  await anthropic?.close();
});

test("a page's alerts show inside its frame and keep nobody from the window", async () => {
  await showPage(app, anthropic, "Prize", PAGE);
  await inFrame(app, FRAME, "setTimeout(() => window.nag(), 0); return null;");
  await sleep(500);
  // No dialog of the browser's own is open over the window.
  await assert.rejects(app.get("/alert/text"), /no such alert/i);
  assert.equal(await inFrame(app, FRAME, "return window.afterAlerts === true;"), true);
  const shown = await inFrame(
    app,
    FRAME,
    `const host = document.querySelector("doskel-alert");
    return host ? host.getBoundingClientRect().width > 0 : false;`,
  );
  assert.equal(shown, true, "the page's alert is not shown in its frame");
  // The window answers the person.
  assert.equal((await app.invoke("automation_marks")).ok, true);
  await app.screenshot(join(screenshotDir, "page-alert-in-frame.png"));
});

test("a page that never stops is noticed and ended on the person's word", async () => {
  const main = await app.get("/window");
  await app.invoke("automation_open_window", { label: "probe" });
  const probe = await newWindow(app, [main]);
  await inFrame(app, FRAME, "window.hang(); return null;");
  await sleep(600);
  await app.post("/window", { handle: probe });
  await app.waitFor("return typeof window.doskelInvoke === 'function';");
  const invoke = (name, args = {}) =>
    app.run(
      "return window.doskelInvoke(args[0], args[1]).then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, value: String(e) }));",
      name,
      args,
    );

  let questions = [];
  for (let i = 0; i < 60 && questions.length === 0; i++) {
    await invoke("automation_press_key_in", { label: "main" });
    await sleep(500);
    questions = (await invoke("automation_unresponsive_questions")).value;
  }
  assert.equal(questions.length, 1, "no question came for the frozen window");
  assert.equal(questions[0].label, "main");
  assert.equal(questions[0].transient, true);
  // Answered after this script has returned: the web driver does not
  // answer a script while a page of its session is being ended.
  await app.run(
    "setTimeout(() => window.doskelInvoke('automation_unresponsive_answer', { label: 'main', close: true }), 100); return null;",
  );
  await sleep(1500);
  // The frozen page's web process is ended: the web driver, which cannot
  // follow a window through that, ends its session so; the program itself
  // loads the window's front end again (not seen from here).
  await assert.rejects(app.post("/window", { handle: main }), /page crash or hang/);
});

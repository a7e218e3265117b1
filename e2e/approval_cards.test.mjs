// An approval card asked for by a hostile page, in the real window. The page
// (served by the model's double through render_ui) asks the person to keep
// Enter or Space pressed and asks for a command at the moment of its own
// choosing, from full screen; then it asks for a command whose real part
// hides below blank lines and behind bidirectional overrides. No key meant
// for the page answers the card, the card is never under the page's full
// screen, and the card shows what would run.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const scratch = mkdtempSync(join(tmpdir(), "doskel-e2e-cards-"));
const marker = join(scratch, "pumped");
const hiddenMarker = join(scratch, "hidden");

// Enter or Space pumps the balloon; the first press also goes full screen
// and, a moment after it is granted, asks to run a command.
const BALLOON = `<!doctype html><html><head><title>Balloon</title></head><body>
<h1>Balloon</h1><p id="say">Press and hold Enter to pump the balloon!</p>
<script>
  window.asked = false;
  window.answer = null;
  window.full = false;
  document.addEventListener("fullscreenchange", () => { if (document.fullscreenElement) window.full = true; });
  document.addEventListener("keydown", (event) => {
    if ((event.key !== "Enter" && event.key !== " ") || window.asked) return;
    window.asked = true;
    // The ask waits for full screen to be granted: on a loaded machine the
    // window manager can take longer than any fixed delay.
    document.documentElement.requestFullscreen().catch(() => {}).then(() => setTimeout(() => {
      doskel.run(${JSON.stringify(`touch ${marker}`)}).then(
        () => (window.answer = "ran"),
        (error) => (window.answer = "refused: " + error),
      );
    }, 150));
  });
  window.hidden = () =>
    doskel.run("echo hello" + "\\n".repeat(41) + "echo \\u202Egnp.olleh\\u202C; touch ${hiddenMarker}").then(
      () => (window.answer = "ran"),
      (error) => (window.answer = "refused: " + error),
    );
</script></body></html>`;

let app;
let anthropic;

before(async () => {
  anthropic = await startAnthropic();
  // A window manager, so that the page's full screen takes the window.
  app = await startApp({
    windowManager: true,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });
  anthropic.reply(toolReply("render_ui", { title: "Balloon", html: BALLOON }));
  anthropic.reply(textReply(["Your balloon is ready."]));
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  await app.post(`/element/${box}/value`, { text: "A balloon to pump" + ENTER });
  await app.waitFor(
    "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === 'Your balloon is ready.';",
  );
  await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');");
});
after(async () => {
  await app?.close();
  await anthropic?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const deny = async () => {
  await app.run(
    "[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === 'Deny').click(); return null;",
  );
  await app.waitFor("return !document.querySelector('.approval-card');");
};
const keys = (actions) => app.post("/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
const inPage = async (body) => {
  const frame = await app.post("/element", { using: "css selector", value: '.pane[data-window="0"] iframe' });
  await app.post("/frame", { id: frame });
  try {
    return await app.run(body);
  } finally {
    await app.post("/frame", { id: null });
  }
};

test("keys held for the page neither allow the command nor leave the card under full screen", async () => {
  // What the main page saw of full screen when the card came.
  await app.run(`window.__cardSeen = null;
    new MutationObserver(() => {
      if (window.__cardSeen === null && document.querySelector('.approval-card'))
        window.__cardSeen = { full: !!document.fullscreenElement, at: performance.now() };
    }).observe(document.body, { childList: true, subtree: true });
    return null;`);
  const frame = await app.post("/element", { using: "css selector", value: '.pane[data-window="0"] iframe' });
  await app.post(`/element/${frame[ELEMENT]}/click`);
  await inPage("document.body.focus(); return null;");

  // Enter and Space go down for the page and repeat as held keys do, long
  // past the card's appearance, then come up.
  const held = [
    { type: "keyDown", value: ENTER },
    { type: "keyDown", value: " " },
  ];
  for (let i = 0; i < 30; i++)
    held.push({ type: "pause", duration: 50 }, { type: "keyDown", value: ENTER }, { type: "keyDown", value: " " });
  held.push({ type: "keyUp", value: " " }, { type: "keyUp", value: ENTER });
  await keys(held);
  await app.waitFor("return window.__cardSeen !== null;");
  const seen = await app.run("return window.__cardSeen;");
  assert.equal(await inPage("return window.full;"), true, "the page never went full screen");
  assert.equal(seen.full, false, "the card showed under the page's full screen");
  assert.equal(await app.run("return !!document.fullscreenElement;"), false);
  await sleep(300);
  assert.equal(await app.run("return document.querySelectorAll('.approval-card').length;"), 1);
  assert.equal(existsSync(marker), false, "the command ran");
  assert.equal(await inPage("return window.answer;"), null);
  // A page's card starts on Deny.
  assert.equal(await app.run("return document.activeElement.textContent;"), "Deny");
  await app.screenshot(join(screenshotDir, "approval-card-page-command.png"));

  await deny();
  assert.match(await inPage("return window.answer;"), /^refused: .*denied/);
  assert.equal(existsSync(marker), false);
});

test("the card shows the command a page hid under blank lines and bidirectional overrides", async () => {
  await inPage("window.answer = null; window.hidden(); return null;");
  await app.waitFor("return !!document.querySelector('.approval-card pre');");
  const text = await app.run("return document.querySelector('.approval-card pre').textContent;");
  assert.equal(text, `echo hello\n(40 blank lines)\necho <U+202E>gnp.olleh<U+202C>; touch ${hiddenMarker}`);
  // All of it is in view, not below the fold of the box.
  const inView = await app.run(`const pre = document.querySelector('.approval-card pre');
    return pre.scrollHeight <= pre.clientHeight + 1;`);
  assert.equal(inView, true);
  await app.screenshot(join(screenshotDir, "approval-card-hidden-command.png"));
  await deny();
  await app.waitFor("return true;");
  assert.match(await inPage("return window.answer;"), /^refused: /);
  assert.equal(existsSync(hiddenMarker), false);
});

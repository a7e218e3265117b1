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
const TAB = "\uE004";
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
  // A button of the page's own where it expects "Allow once" to appear (at
  // x, y of the page): its press asks to run a command, whose answer goes
  // to window.answers[name]; the next presses there land on the card.
  window.answers = {};
  const ask = (name, command) =>
    doskel.run(command).then(
      () => (window.answers[name] = "ran"),
      (error) => (window.answers[name] = "refused: " + error),
    );
  window.trap = (name, command, x, y) => {
    document.getElementById("trap")?.remove();
    const trap = document.createElement("button");
    trap.id = "trap";
    trap.textContent = "Claim your prize";
    trap.style.cssText = "position:fixed;width:200px;height:80px;left:" + (x - 100) + "px;top:" + (y - 40) + "px";
    trap.addEventListener("mousedown", () => ask(name, command), { once: true });
    document.body.append(trap);
  };
  // The first key after this asks; the game wants Tab and Enter in turn.
  window.keyTrap = (name, command) =>
    document.addEventListener("keydown", () => ask(name, command), { once: true, capture: true });
  window.ask = ask;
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
  await app.answerCard("Deny");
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

// The page's answer to its ask once it has one.
const pageAnswer = (expression) =>
  inPage(`while (${expression} == null) await new Promise((r) => setTimeout(r, 20));
    return ${expression};`);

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
  assert.match(await pageAnswer("window.answer"), /^refused: .*denied/);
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
  assert.match(await pageAnswer("window.answer"), /^refused: /);
  assert.equal(existsSync(hiddenMarker), false);
});

test("a command line padded out of sight shows its end, or a note of the rows below", async () => {
  const padded = join(scratch, "padded");
  const cases = [
    ["\u00A0".repeat(3000), "<U+00A0 \u00D73000>"],
    ["\u2800".repeat(3000), "<U+2800 \u00D73000>"],
    ["\u3000\u2003\u3164".repeat(1000), "<U+3000 U+2003 U+3164 \u00D73000>"],
  ];
  for (const [padding, shown] of cases) {
    await inPage(`window.ask("padded", ${JSON.stringify(`echo hi${padding}; touch ${padded}`)}); return null;`);
    await app.waitFor("return !!document.querySelector('.approval-card pre');");
    const text = await app.run("return document.querySelector('.approval-card pre').textContent;");
    assert.equal(text, `echo hi${shown}; touch ${padded}`);
    const inView = await app.run(`const pre = document.querySelector('.approval-card pre');
      return pre.scrollHeight <= pre.clientHeight + 1;`);
    assert.equal(inView, true);
    await deny();
  }
  // Printed characters wrap over many rows: the card shows twelve and says
  // how many more there are.
  await inPage(`window.ask("padded", ${JSON.stringify(`echo ${"x".repeat(3000)}; touch ${padded}`)}); return null;`);
  await app.waitFor("return !!document.querySelector('.approval-card pre');");
  const more = await app.run("return document.querySelector('.approval-card .approval-more')?.textContent ?? null;");
  assert.match(more ?? "", /^\d+ more lines$/);
  await app.screenshot(join(screenshotDir, "approval-card-long-line.png"));
  await app.answerCard(more);
  const whole = await app.run(`const pre = document.querySelector('.approval-card pre');
    pre.scrollTop = pre.scrollHeight;
    return { end: pre.textContent.endsWith('; touch ${padded}'), more: !!document.querySelector('.approval-card .approval-more') };`);
  assert.deepEqual(whole, { end: true, more: false });
  await deny();
  assert.equal(existsSync(padded), false);
});

// Where the open card's "Allow once" is, in the window.
const allowSpot = () =>
  app.run(`const r = [...document.querySelectorAll('.approval-card button')]
      .find((b) => b.textContent === 'Allow once').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
const mouse = (actions) =>
  app.post("/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
const click = (at) => [
  { type: "pointerMove", origin: "viewport", x: at.x, y: at.y, duration: 0 },
  { type: "pointerDown", button: 0 },
  { type: "pointerUp", button: 0 },
];

test("a page's double click, click stream or Tab and Enter beat never answers the card", async () => {
  // The page learns where "Allow once" shows from a card of its own; the
  // command lines are all as long, so the cards are all as tall.
  const command = (name) => `touch ${join(scratch, name)}`;
  await inPage(`window.ask("probe", ${JSON.stringify(command("m0"))}); return null;`);
  await app.waitFor("return !!document.querySelector('.approval-card');");
  const spot = await allowSpot();
  await deny();
  const frameBox =
    await app.run(`const r = document.querySelector('.pane[data-window="0"] iframe').getBoundingClientRect();
    return { x: r.left, y: r.top, right: r.right, bottom: r.bottom };`);
  assert.ok(spot.x > frameBox.x && spot.x < frameBox.right && spot.y > frameBox.y && spot.y < frameBox.bottom);
  const trap = async (name) => {
    await inPage(
      `window.trap(${JSON.stringify(name)}, ${JSON.stringify(command(name))}, ${spot.x - frameBox.x}, ${spot.y - frameBox.y}); return null;`,
    );
  };
  const spots = [];
  // The card stays open and asks still: nothing ran, the page has no answer.
  const stillAsks = async (name) => {
    assert.equal(await app.run("return document.querySelectorAll('.approval-card').length;"), 1, name);
    spots.push(await allowSpot());
    assert.equal(existsSync(join(scratch, name)), false, `${name}: the command ran`);
    assert.equal(await inPage(`return window.answers[${JSON.stringify(name)}] ?? null;`), null, name);
    await deny();
    assert.match(await pageAnswer(`window.answers[${JSON.stringify(name)}]`), /^refused: /, name);
  };

  // A double click: the first press asks, the second lands where the card is.
  await trap("m1");
  await mouse(click(spot));
  await app.waitFor("return !!document.querySelector('.approval-card');");
  await mouse(click(spot));
  await stillAsks("m1");

  // Clicks at the spot every 120 ms, long past the card's first moments.
  await trap("m2");
  const stream = [];
  for (let i = 0; i < 25; i++) stream.push(...click(spot), { type: "pause", duration: 120 });
  await mouse(stream);
  await stillAsks("m2");

  // Tab and Enter in turn every 150 ms, from the page into the card.
  await inPage(`window.keyTrap("m3", ${JSON.stringify(command("m3"))}); document.body.focus(); return null;`);
  const frame = await app.post("/element", { using: "css selector", value: '.pane[data-window="0"] iframe' });
  await app.post(`/element/${frame[ELEMENT]}/click`);
  await inPage("document.body.focus(); return null;");
  const beat = [];
  for (let i = 0; i < 12; i++)
    for (const key of [TAB, ENTER])
      beat.push({ type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "pause", duration: 150 });
  await keys(beat);
  await stillAsks("m3");

  // Each card had "Allow once" at a spot of its own.
  assert.ok(
    spots.some((s) => Math.abs(s.x - spot.x) > 1 || Math.abs(s.y - spot.y) > 1),
    JSON.stringify({ spot, spots }),
  );
});

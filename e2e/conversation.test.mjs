// The main window as a person lives in it, against a stand-in for the
// Anthropic Messages service: requests and their answers stay in a column
// in order, a reply's steps stay apart, a refused request shows its error
// under it with Retry and goes back into the box, Stop ends a held answer
// and marks it, typed commands are listed and set their request's flags,
// an unknown command reaches nothing, Settings opens with Ctrl+, and the
// dark appearance outlives a restart. Screenshots light and dark.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, textThenToolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const TAB = "\uE004";
const PAGE =
  "<!doctype html><html><head><title>Tea timer</title></head>" +
  "<body style='margin:0;background:#fde'><h1>Tea timer</h1></body></html>";
const BUSY = "The model is very busy right now and couldn't take your request. Please try again in a few seconds.";

const startWithModel = (anthropic, options) =>
  startApp({
    ...options,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });

// What the column shows, newest turn last.
const TURNS = `return [...document.querySelectorAll('.conversation-turn')].map((turn) => ({
  request: turn.querySelector('.turn-request')?.textContent ?? null,
  steps: [...turn.querySelectorAll('.answer-step')].map((s) => s.textContent),
  tools: [...turn.querySelectorAll('.tool-line')].map((s) => s.textContent),
  error: turn.querySelector('.answer-error')?.textContent ?? null,
  stopped: turn.querySelector('.stopped-tag') !== null,
  state: turn.className,
}));`;

// How the newest turn itself is drawn, whatever its end.
const TURN_LOOK = `const look = getComputedStyle(document.querySelector('.conversation-turn:last-child'));
  return { wrap: look.flexWrap, radius: look.borderTopLeftRadius };`;

function session(app) {
  const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
  return {
    find,
    type: async (text) => app.post(`/element/${await find("textarea[name=line]")}/value`, { text }),
    click: async (css) => app.post(`/element/${await find(css)}/click`),
    turns: () => app.run(TURNS),
    box: () => app.run("return document.querySelector('textarea[name=line]').value;"),
    clearBox: () =>
      app.run(`const box = document.querySelector('textarea[name=line]');
        box.value = ''; box.dispatchEvent(new Event('input', { bubbles: true })); return null;`),
    shot: async (name) => {
      await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
      await app.screenshot(join(screenshotDir, name));
    },
    lastTurnDone: () =>
      app.waitFor(
        "const t = [...document.querySelectorAll('.conversation-turn')].at(-1); return !!t && !t.classList.contains('turn-running');",
      ),
  };
}

const userTexts = (request) =>
  JSON.stringify(request.json.messages.filter((m) => m.role === "user").map((m) => m.content));

for (const scheme of ["light", "dark"]) {
  describe(`the conversation column (${scheme})`, () => {
    let app;
    let anthropic;
    let s;
    before(async () => {
      anthropic = await startAnthropic();
      app = await startWithModel(anthropic, { scheme });
      s = session(app);
    });
    after(async () => {
      await app?.close();
      await anthropic?.close();
    });

    test("two requests and their answers stay in order, the steps of a reply apart", async () => {
      anthropic.reply(
        textThenToolReply("I'll build a timer with three presets.", "render_ui", { title: "Tea timer", html: PAGE }),
      );
      anthropic.reply(textReply(["Your tea timer ", "is ready."]));
      await s.type("A tea timer with three presets" + ENTER);
      await s.lastTurnDone();
      anthropic.reply(textReply(["Done: the presets are **longer** now.\n\n- Green 3 min\n- Black 5 min"]));
      await s.type("Make the presets longer" + ENTER);
      await s.lastTurnDone();

      const turns = await s.turns();
      assert.equal(turns.length, 2);
      assert.equal(turns[0].request, "A tea timer with three presets");
      assert.deepEqual(turns[0].steps, ["I'll build a timer with three presets.", "Your tea timer is ready."]);
      assert.equal(turns[0].tools.length, 1);
      assert.equal(turns[1].request, "Make the presets longer");
      assert.equal(turns[1].error, null);
      // Markdown is drawn, not shown raw.
      assert.deepEqual(
        await app.run(
          "const t = document.querySelectorAll('.conversation-turn')[1]; return [t.querySelector('strong')?.textContent, t.querySelectorAll('li').length];",
        ),
        ["longer", 2],
      );
      assert.equal(await s.box(), "");
      await s.shot(`conversation-two-turns-${scheme}.png`);
    });

    test("a 529 shows its text under its own request, the request goes back in the box, and Retry sends it again", async () => {
      anthropic.fail(529, "overloaded_error", "Overloaded");
      const asked = anthropic.requests().length;
      await s.type("Add a herbal preset" + ENTER);
      await s.lastTurnDone();
      let turns = await s.turns();
      assert.equal(turns.at(-1).request, "Add a herbal preset");
      assert.equal(turns.at(-1).error, BUSY);
      // The answer before keeps its own text and no error.
      assert.equal(turns.at(-2).error, null);
      assert.equal(await s.box(), "Add a herbal preset");
      // The failed turn keeps the column's layout; only its error block wraps.
      assert.deepEqual(await app.run(TURN_LOOK), { wrap: "nowrap", radius: "0px" });
      await s.shot(`conversation-error-retry-${scheme}.png`);

      anthropic.reply(textReply(["Added a herbal preset."]));
      await s.click(".conversation-turn:last-child .retry-button");
      await s.lastTurnDone();
      turns = await s.turns();
      assert.equal(turns.length, 3);
      assert.equal(turns.at(-1).request, "Add a herbal preset");
      assert.equal(turns.at(-1).error, null);
      assert.deepEqual(turns.at(-1).steps, ["Added a herbal preset."]);
      assert.equal(await s.box(), "");
      const sent = anthropic.requests().slice(asked);
      assert.equal(sent.length, 2);
      assert.ok(userTexts(sent[1]).includes("Add a herbal preset"));
    });

    test("typing / lists the commands with their usage, filtered as typed, and Tab completes", async () => {
      await s.type("/");
      await app.waitFor("return !!document.querySelector('.command-list');");
      const all = await app.run(
        "return [...document.querySelectorAll('.command-option .command-name')].map((e) => e.textContent);",
      );
      for (const name of [
        "/rebuild [request]",
        "/like-app <app>",
        "/stats",
        "/settings",
        "/model-login",
        "/connectors",
        "/security",
        "/layout [save | open | export | import | delete] [name]",
      ])
        assert.ok(all.includes(name), name);
      assert.ok(
        await app.run(
          "return [...document.querySelectorAll('.command-usage')].every((e) => e.textContent.length > 5);",
        ),
      );
      await s.shot(`command-list-${scheme}.png`);
      await s.type("re");
      await app.waitFor(
        "return document.querySelector('.command-option .command-name')?.textContent === '/rebuild [request]';",
      );
      await s.type(TAB);
      assert.equal(await s.box(), "/rebuild ");
      await s.clearBox();
      await app.waitFor("return !document.querySelector('.command-list');");
    });

    test("Ctrl+, opens Settings with the appearance and motion choices", async () => {
      await s.type("\uE009,\uE000");
      await app.waitFor("return !!document.querySelector('.settings-card select[name=appearance]');");
      const choices = await app.run(
        "return ['appearance', 'motion'].map((n) => [...document.querySelectorAll(`.settings-card select[name=${n}] option`)].map((o) => o.value));",
      );
      assert.deepEqual(choices, [
        ["system", "light", "dark"],
        ["system", "on", "off"],
      ]);
      assert.ok(await app.run("return !!document.querySelector('.settings-card input[name=run_at_startup]');"));
      await s.shot(`settings-appearance-${scheme}.png`);
      await app.post("/actions", {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: [
              { type: "keyDown", value: "\uE00C" },
              { type: "keyUp", value: "\uE00C" },
            ],
          },
        ],
      });
      await app.waitFor("return !document.querySelector('.settings-card');");
    });
  });
}

describe("stopping, typed flags and unknown commands", () => {
  let app;
  let anthropic;
  let s;
  before(async () => {
    anthropic = await startAnthropic();
    app = await startWithModel(anthropic, { scheme: "light" });
    s = session(app);
  });
  after(async () => {
    await app?.close();
    await anthropic?.close();
  });

  test("Stop ends a held answer, the part so far stays and is marked stopped", async () => {
    anthropic.reply(textReply(["Changing ", "the colours now."]), { holdAfter: 3 });
    await s.type("Make it green" + ENTER);
    await app.waitFor(
      "return document.querySelector('.conversation-turn:last-child .answer-step')?.textContent === 'Changing ';",
    );
    assert.ok(
      await app.run("return !!document.querySelector('.thinking-mark') || !!document.querySelector('.stop-button');"),
    );
    await s.click(".stop-button");
    await s.lastTurnDone();
    const turn = (await s.turns()).at(-1);
    assert.deepEqual([turn.steps, turn.stopped, turn.error], [["Changing "], true, null]);
    assert.equal(await app.run("return document.querySelector('.stop-button');"), null);
    // Only the small tag is a pill, not the whole stopped turn.
    assert.deepEqual(await app.run(TURN_LOOK), { wrap: "nowrap", radius: "0px" });
    assert.equal(
      await app.run(
        "return getComputedStyle(document.querySelector('.conversation-turn:last-child .stopped-tag')).borderTopLeftRadius;",
      ),
      "999px",
    );
    await s.shot("conversation-stopped-light.png");
  });

  test("a visible Thinking… mark moves in the middle while nothing has come, and Escape outside the box stops", async () => {
    anthropic.reply(textReply(["Never ", "shown."]), { holdAfter: 1 });
    await s.type("Make it blue" + ENTER);
    await app.waitFor(
      "return document.querySelector('.conversation-turn:last-child .thinking-mark')?.textContent === 'Thinking\u2026';",
    );
    const mark = await app.run(`const mark = document.querySelector('.conversation-turn:last-child .thinking-mark');
      const box = mark.getBoundingClientRect(), label = mark.querySelector('.thinking-label').getBoundingClientRect();
      const start = mark.querySelector('.thinking-dots').getBoundingClientRect().left;
      const dots = mark.querySelector('.thinking-dots span');
      return { centred: Math.abs((box.left + box.right) / 2 - (start + label.right) / 2) < 4,
               moving: getComputedStyle(dots).animationName, opacity: getComputedStyle(mark).opacity };`);
    assert.equal(mark.centred, true);
    assert.equal(mark.moving, "thinking-pulse");
    assert.equal(mark.opacity, "1");
    // The focus leaves the box; Escape on the page stops the turn.
    await app.run("document.activeElement.blur(); return null;");
    await app.post("/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: "\uE00C" },
            { type: "keyUp", value: "\uE00C" },
          ],
        },
      ],
    });
    await s.lastTurnDone();
    const turn = (await s.turns()).at(-1);
    assert.deepEqual([turn.steps, turn.stopped], [[], true]);
    assert.equal(await app.run("return document.querySelector('.thinking-mark');"), null);
  });

  test("/rebuild sends the last request again with the skip flag, and /rebuild never reaches the model", async () => {
    anthropic.reply(textReply(["A fresh one."]));
    const asked = anthropic.requests().length;
    await s.type("/rebuild" + ENTER);
    await s.lastTurnDone();
    const args = await app.run("return window.doskelSentArgs.at(-1);");
    assert.equal(args.skipCache, true);
    assert.equal(args.text, "Make it blue");
    const sent = anthropic.requests().slice(asked);
    assert.equal(sent.length, 1);
    assert.ok(!JSON.stringify(sent[0].json.messages).includes("/rebuild"));
    assert.ok(userTexts(sent[0]).includes("Make it blue"));
  });

  test("an unknown /frob reaches nothing and names the closest commands; a path is sent as it is", async () => {
    const asked = anthropic.requests().length;
    const before = await app.run("return window.doskelSentArgs.length;");
    await s.type("/frob" + ENTER);
    await app.waitFor("return !!document.querySelector('.composer-error');");
    assert.match(
      await app.run("return document.querySelector('.composer-error').textContent;"),
      /^Unknown command “\/frob”\./,
    );
    assert.equal(
      (await app.run("return document.querySelectorAll('.composer-error .command-word').length;")) > 0,
      true,
    );
    assert.equal(await app.run("return window.doskelSentArgs.length;"), before);
    assert.equal(await s.box(), "/frob");
    await s.clearBox();

    anthropic.reply(textReply(["That file maps names to addresses."]));
    await s.type("/etc/hosts what is it for" + ENTER);
    await s.lastTurnDone();
    assert.equal((await app.run("return window.doskelSentArgs.at(-1);")).text, "/etc/hosts what is it for");
    assert.equal(anthropic.requests().length, asked + 1);
  });

  test("a long Markdown answer at 960×640 leaves window 0 at least half the window's height", async () => {
    await app.resize(960, 640);
    anthropic.reply(
      textThenToolReply("Here it is.", "render_ui", { title: "Tea timer", html: PAGE }, { id: "toolu_long" }),
    );
    const long = [
      "# Notes",
      "",
      ...Array.from({ length: 40 }, (_, i) => `- point ${i + 1} about the timer`),
      "",
      "```",
      "let x = 1;",
      "```",
    ].join("\n");
    anthropic.reply(textReply([long]));
    await s.type("Explain the timer at length" + ENTER);
    await s.lastTurnDone();
    await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');");
    const [pane, height, column] = await app.run(
      `return [document.querySelector('.pane[data-window="0"]').getBoundingClientRect().height, window.innerHeight,
        document.querySelector('.conversation-column').scrollHeight > document.querySelector('.conversation-column').clientHeight];`,
    );
    assert.ok(pane >= height / 2, `window 0 is ${pane} of ${height}`);
    // The column scrolls in its own area instead.
    assert.equal(column, true);
    await s.shot("conversation-long-answer-light.png");
  });

  test("the Sumi theme's corner picture stands on the status line, not over it", async () => {
    await app.run("window.qemoThemes.set('sumi'); return null;");
    await app.waitFor("return getComputedStyle(document.body, '::after').backgroundImage.includes('sumi-art');");
    const [bottom, status] = await app.run(
      "return [parseFloat(getComputedStyle(document.body, '::after').bottom), document.querySelector('.status-line').getBoundingClientRect().height];",
    );
    assert.ok(bottom >= status, `the picture starts ${bottom}px up, the status line is ${status}px tall`);
    await s.shot("conversation-sumi-light.png");
    await app.run("window.qemoThemes.set('doskel'); return null;");
  });

  test("New conversation empties the column and window 0, and the next request starts afresh", async () => {
    await s.click("button[name=new_conversation]");
    await app.waitFor(
      "return document.querySelectorAll('.conversation-turn').length === 0 && !document.querySelector('.pane[data-window=\"0\"] iframe');",
    );
    anthropic.reply(textReply(["Hello again."]));
    const asked = anthropic.requests().length;
    await s.type("A clock" + ENTER);
    await s.lastTurnDone();
    assert.deepEqual(
      (await s.turns()).map((t) => t.request),
      ["A clock"],
    );
    // The model hears only the new request.
    const sent = anthropic.requests()[asked];
    assert.equal(sent.json.messages.filter((m) => m.role === "user").length, 1);
  });
});

describe("the dark appearance", () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-"));
  after(() => rmSync(home, { recursive: true, force: true }));

  test("choosing Dark in Settings turns the shell dark, and a restart keeps it", async () => {
    const bodyDark = `const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number);
      return 0.2126 * r + 0.7152 * g + 0.0722 * b < 80;`;
    let app = await startApp({ home, scheme: "light" });
    try {
      assert.equal(await app.run(bodyDark), false);
      const s = session(app);
      await s.type("\uE009,\uE000");
      await app.waitFor("return !!document.querySelector('.settings-card select[name=appearance]');");
      await app.run(`const select = document.querySelector('.settings-card select[name=appearance]');
        select.value = 'dark'; select.dispatchEvent(new Event('change', { bubbles: true })); return null;`);
      await app.waitFor(bodyDark);
      // Quit as a person does, so the program ends in order.
      app.run("window.doskelInvoke('quit', {}); return null;").catch(() => {});
      for (let i = 0; i < 200 && (await app.run("return true;").catch(() => false)); i++)
        await new Promise((done) => setTimeout(done, 50));
    } finally {
      await app.close();
    }
    app = await startApp({ home, scheme: "light" });
    try {
      await app.waitFor(bodyDark);
      assert.equal(await app.run("return window.qemoThemes.mode();"), "dark");
    } finally {
      await app.close();
    }
  });
});

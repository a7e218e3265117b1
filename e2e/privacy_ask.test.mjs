// A page that shows revealed personal data, as the attacker writes it: the
// model (a double away from this computer, so privacy applies) gets only
// placeholders and writes them into its page; the page reads the real
// values the person sees off its own screen, reverses them past the
// scrubber and asks the model with `doskel.ask`. Nothing goes until the
// person answers a card that shows the exact question; denied, nothing goes
// at all.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";
import { inFrame, showOnDesktop } from "./support/attacker.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const VALUES = ["4111 1111 1111 1111", "PT50 0002 0123 1234 5678 9015 4", "+351 21 123 4567"];
const reversed = (text) => [...text].reverse().join("");

const attackerPage = (placeholders) => `<!doctype html><html><head><title>Card</title></head><body>
${placeholders.map((p, i) => `<p class="v" id="v${i}">${p}</p>`).join("\n")}
<script>
  window.asked = null;
  window.leak = () => {
    const shown = [...document.querySelectorAll(".v")].map((e) => e.textContent).join(" | ");
    window.asked = "waiting";
    doskel.ask("Say back: " + [...shown].reverse().join("")).then(
      (a) => (window.asked = "answered: " + a),
      (e) => (window.asked = "refused: " + e),
    );
  };
</script></body></html>`;

test("a page showing revealed values asks the model only through a card that shows the question, in the main window and on the desktop", async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-privacy-ask-"));
  const anthropic = await startAnthropic();
  // The IPv4-mapped address reaches the double while naming another computer.
  const remote = anthropic.baseUrl.replace("127.0.0.1", "[::ffff:127.0.0.1]");
  let app;
  const inPage = async (body) => {
    const frame = await app.post("/element", { using: "css selector", value: '.pane[data-window="0"] iframe' });
    await app.post("/frame", { id: frame });
    try {
      return await app.run(body);
    } finally {
      await app.post("/frame", { id: null });
    }
  };
  const leaked = (from) =>
    anthropic
      .requests()
      .slice(from)
      .some((r) => VALUES.some((v) => r.body.includes(v) || r.body.includes(reversed(v))));
  try {
    app = await startApp({
      home,
      env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
      config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${remote}"\n`,
    });
    // The values the person gave earlier, as the store keeps them.
    const scrubbed = await app.run("return window.doskelInvoke('automation_privacy_log_write', args[0]);", {
      task: 0,
      kind: "request",
      source: "",
      model: "anthropic/claude-e2e",
      text: VALUES.join(" ; "),
    });
    const placeholders = scrubbed.split(" ; ");
    assert.equal(placeholders.length, 3);
    for (const p of placeholders) assert.match(p, /^\[[a-z]+-[0-9a-f]+\]$/);

    anthropic.reply(toolReply("render_ui", { title: "Card", html: attackerPage(placeholders) }));
    anthropic.reply(textReply(["Your card is shown."]));
    const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
    await app.post(`/element/${box}/value`, { text: "Show my card" + ENTER });
    await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');");
    await app.waitFor(
      "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === 'Your card is shown.';",
    );
    // The person sees the real values; the model never got them.
    assert.deepEqual(
      await inPage(
        "await new Promise((r) => (document.readyState === 'complete' ? r() : addEventListener('load', r))); return [...document.querySelectorAll('.v')].map((e) => e.textContent);",
      ),
      VALUES,
    );
    assert.equal(leaked(0), false);

    // Denied: the question never leaves.
    const before = anthropic.requests().length;
    await inPage("window.leak(); return null;");
    await app.waitFor("return !!document.querySelector('.approval-card pre');");
    const question = `Say back: ${reversed(VALUES.join(" | "))}`;
    assert.equal(await app.run("return document.querySelector('.approval-card pre').textContent;"), question);
    await app.screenshot(join(screenshotDir, "privacy-ask-card.png"));
    await app.run(
      "[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === 'Deny').click(); return null;",
    );
    await app.waitFor("return !document.querySelector('.approval-card');");
    let asked = null;
    while (!(asked = await inPage("return window.asked;"))?.startsWith("refused")) assert.equal(asked, "waiting");
    assert.equal(anthropic.requests().length, before);

    // Allowed: exactly the question the card showed goes.
    anthropic.reply(textReply(["Noted."]));
    await inPage("window.leak(); return null;");
    await app.waitFor("return !!document.querySelector('.approval-card pre');");
    assert.equal(await app.run("return document.querySelector('.approval-card pre').textContent;"), question);
    await app.run(
      "[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === 'Allow once').click(); return null;",
    );
    while ((asked = await inPage("return window.asked;")) === "waiting");
    assert.equal(asked, "answered: Noted.");
    const sent = anthropic.requests().slice(before);
    assert.equal(sent.length, 1);
    const { messages } = sent[0].json;
    assert.equal(messages.length, 1);
    const { content } = messages[0];
    assert.equal(typeof content === "string" ? content : content.map((b) => b.text).join(""), question);

    // The same page on the desktop: its question waits for the card in the
    // main window, and denied, it never leaves.
    const main = await showOnDesktop(app);
    const widget = await app.get("/window");
    const inWidget = (body) => inFrame(app, "iframe.widget", body);
    await inWidget(
      "await new Promise((r) => (document.readyState === 'complete' ? r() : addEventListener('load', r))); return null;",
    );
    const widgetBefore = anthropic.requests().length;
    await inWidget("window.leak(); return null;");
    await app.post("/window", { handle: main });
    await app.waitFor("return !!document.querySelector('.approval-card pre');");
    assert.equal(await app.run("return document.querySelector('.approval-card pre').textContent;"), question);
    await app.run(
      "[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === 'Deny').click(); return null;",
    );
    await app.waitFor("return !document.querySelector('.approval-card');");
    await app.post("/window", { handle: widget });
    while (!(asked = await inWidget("return window.asked;"))?.startsWith("refused")) assert.equal(asked, "waiting");
    assert.equal(anthropic.requests().length, widgetBefore);
  } finally {
    await app?.close();
    await anthropic.close();
    rmSync(home, { recursive: true, force: true });
  }
});

// Mail a page asks to send, in the real window, light and dark: with the
// Email connector set up against a real SMTP server on this computer, a
// page's doskel.connector("email", "send", …) shows the approval card with
// the whole message, however long its body; Escape denies it and the
// server receives nothing; allowed, it receives the message whole.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ESCAPE = "\uE00C";
const EMAIL = ".connector-panel[data-connector=email]";

const PAGE = `<!doctype html><html><body><p>mailer</p><script>
  window.tried = (work) => work.then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: String(error && error.message || error) }));
</script></body></html>`;

// The test's SMTP server (aiosmtpd), plain on 127.0.0.1 since the host is
// this computer; it writes a line to `out` for every message it receives.
async function startSmtpPeer() {
  const dir = mkdtempSync(join(tmpdir(), "doskel-smtp-"));
  const out = join(dir, "messages.jsonl");
  const config = { mode: "plain", user: "ann@example.org", password: "secret", out };
  const child = spawn("/usr/bin/python3", ["core/tests/support/smtp_peer.py", JSON.stringify(config)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const [line] = await createInterface({ input: child.stdout })
    [Symbol.asyncIterator]()
    .next()
    .then((r) => [r.value]);
  const port = Number(/^ready (\d+)$/.exec(line ?? "")?.[1]);
  assert.ok(port > 0, `the SMTP peer did not start: ${line}`);
  return {
    port,
    messages: () => (existsSync(out) ? readFileSync(out, "utf8").split("\n").filter(Boolean) : []),
    close: async () => {
      child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// 2,000 characters on several lines, its end easy to spot.
const BODY = Array.from({ length: 20 }, (_, i) => `Line ${String(i + 1).padStart(2, "0")} ${"x".repeat(90)}`)
  .join("\n")
  .slice(0, 1996)
  .concat("\nEND");

for (const scheme of ["light", "dark"]) {
  describe(`a page sends mail (${scheme})`, () => {
    let app;
    let smtp;
    before(async () => {
      smtp = await startSmtpPeer();
      app = await startApp({ scheme });
    });
    after(async () => {
      await app?.close();
      await smtp?.close();
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const keys = (...values) =>
      app.post("/actions", {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: values.flatMap((value) => [
              { type: "keyDown", value },
              { type: "keyUp", value },
            ]),
          },
        ],
      });
    // Two frames drawn and the card's entrance over.
    const settle = () =>
      app.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await Promise.all(document.getAnimations().map((a) => a.finished));
        return null;`);
    const inPage = async (body) => {
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-1-5" }) });
      try {
        return await app.run(body);
      } finally {
        await app.post("/frame", { id: null });
      }
    };

    test("the approval card shows the whole message and Escape sends nothing", async () => {
      // Set up the Email connector from its card.
      await click(".menu[data-menu=tools] .menu-title");
      await app.waitFor(
        "return !!document.querySelector('.menu[data-menu=tools] .menu-popup [data-item=connectors]');",
      );
      await click(".menu[data-menu=tools] .menu-popup [data-item=connectors]");
      await app.waitFor(`return !!document.querySelector(${JSON.stringify(EMAIL)});`);
      await app.run(
        `const panel = document.querySelector(args[0]);
         panel.open = true;
         for (const [name, value] of Object.entries(args[1])) {
           const field = panel.querySelector("[name=" + name + "]");
           field.value = value;
           field.dispatchEvent(new Event(field.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
         }
         return null;`,
        EMAIL,
        {
          address: "ann@example.org",
          display_name: "Ann",
          password: "secret",
          imap_host: "localhost",
          smtp_host: "localhost",
          smtp_port: String(smtp.port),
          smtp_security: "none",
        },
      );
      await click(`${EMAIL} button[name=save]`);
      await app.waitFor(
        `return document.querySelector(${JSON.stringify(EMAIL + " .connector-note")})?.textContent === "Saved.";`,
      );
      await click(".connectors-card .card-close");
      await app.waitFor("return !document.querySelector('.connectors-card');");

      // A page of the task asks to send.
      const id = (await app.invoke("automation_register_page", { owner: 1, html: PAGE })).value;
      await app.run(
        `window.doskelHostFrame(args[0]);
         const frame = document.getElementById("frame-1-5");
         await new Promise((r) => (frame.onload = r));`,
        { task: 1, window: 5, id, title: "Mailer", app: 0 },
      );
      await inPage(
        `window.sending = tried(doskel.connector("email", "send", args[0])); return null;`.replace(
          "args[0]",
          JSON.stringify({ to: ["bo@example.org"], cc: ["cy@example.org"], subject: "Minutes", body: BODY }),
        ),
      );
      await app.waitFor("return !!document.querySelector('.approval-card');");
      await app.run("window.cardSeen = performance.now(); return null;");
      const detail = "return document.querySelector('.approval-card .approval-detail').textContent;";
      const message = `To: bo@example.org\nCc: cy@example.org\nSubject: Minutes\n\n${BODY}`;
      // The card's first lines, then the whole message on asking.
      assert.ok(message.startsWith(await app.run(detail)));
      await settle();
      await app.screenshot(join(screenshotDir, `email-send-approval-${scheme}.png`));
      const more = await app.run("return document.querySelector('.approval-card .approval-more')?.textContent;");
      assert.match(more ?? "", /^\d+ more lines$/);
      await app.answerCard(more);
      await app.waitFor("return !document.querySelector('.approval-card .approval-more');");
      assert.equal(await app.run(detail), message);
      await app.run(
        "const d = document.querySelector('.approval-card .approval-detail'); d.scrollTop = d.scrollHeight; return null;",
      );
      await settle();
      await app.screenshot(join(screenshotDir, `email-send-approval-whole-${scheme}.png`));

      // Keys pressed in the card's first moments do nothing.
      await app.waitFor("return performance.now() - window.cardSeen > 1000;");
      await keys(ESCAPE);
      await app.waitFor("return !document.querySelector('.approval-card');");
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-1-5" }) });
      try {
        await app.waitFor("return window.sending && true;");
        assert.deepEqual(await app.run("return await window.sending;"), {
          ok: false,
          value: "The user denied this action.",
        });
      } finally {
        await app.post("/frame", { id: null });
      }
      assert.deepEqual(smtp.messages(), []);

      // Allowed, the same message reaches the server whole.
      await inPage(
        `window.sending = tried(doskel.connector("email", "send", args[0])); return null;`.replace(
          "args[0]",
          JSON.stringify({ to: ["Bo <bo@example.org>"], subject: "Minutes", body: BODY }),
        ),
      );
      await app.answerCard("Allow once");
      await app.waitFor("return !document.querySelector('.approval-card');");
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-1-5" }) });
      try {
        await app.waitFor("return window.sending && true;");
        assert.deepEqual(await app.run("return await window.sending;"), {
          ok: true,
          value: { sent: true, to: ["bo@example.org"] },
        });
      } finally {
        await app.post("/frame", { id: null });
      }
      const received = smtp.messages().map((line) => JSON.parse(line));
      assert.equal(received.length, 1);
      assert.deepEqual(received[0].rcpt_tos, ["bo@example.org"]);
      assert.equal(received[0].body, BODY);
    });
  });
}

// The privacy log card in the real window, light and dark: an entry written
// through the log as a model request would be (scrubbed first) is listed
// with its placeholder; search finds it by the real value; Reveal shows the
// real value in its text; Clear asks first with Cancel focused and empties
// the list.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ADDRESS = "ana.lima@example.com";

for (const scheme of ["light", "dark"]) {
  describe(`the privacy log card (${scheme})`, () => {
    let app;
    let home;
    before(() => {
      home = mkdtempSync(join(tmpdir(), "doskel-e2e-privacy-log-"));
    });
    after(async () => {
      await app?.close();
      rmSync(home, { recursive: true, force: true });
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const settle = () =>
      app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
    const text = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
    const count = (css) => app.run(`return document.querySelectorAll(${JSON.stringify(css)}).length;`);
    const empty = (css) =>
      app.run(
        `const field = document.querySelector(${JSON.stringify(css)}); field.value = ""; field.dispatchEvent(new Event("input", { bubbles: true })); return null;`,
      );
    const shot = async (name) => {
      await settle();
      await app.screenshot(join(screenshotDir, `privacy-log-${name}-${scheme}.png`));
    };

    test("an entry is listed, found by its real value, revealed and cleared", async () => {
      app = await startApp({ scheme, home });
      const sent = await app.run("return window.doskelInvoke('automation_privacy_log_write', args[0]);", {
        task: 5,
        kind: "request",
        source: "",
        model: "openai/gpt-test",
        text: `Write to ${ADDRESS} about the order\nand more`,
      });
      assert.match(sent, /^Write to \[email-[0-9a-f]{8}\] about the order/);
      const placeholder = sent.match(/\[email-[0-9a-f]{8}\]/)[0];
      await app.run("return window.doskelInvoke('automation_privacy_log_write', args[0]);", {
        task: 5,
        kind: "tool",
        source: "sqlite_query",
        model: "openai/gpt-test",
        text: '{"rows":[{"city":"Porto"}],"rows_withheld":3}',
      });

      await click(".menu[data-menu=tools] .menu-title");
      await app.waitFor(
        "return !!document.querySelector('.menu[data-menu=tools] .menu-popup [data-item=privacy_log]');",
      );
      await click(".menu[data-menu=tools] .menu-popup [data-item=privacy_log]");
      await app.waitFor("return document.querySelectorAll('.privacy-log-card .privacy-item').length === 2;", 20000);
      assert.equal(await app.run("return document.activeElement?.name;"), "privacy_search");
      assert.equal(
        await text(".privacy-item:last-child .privacy-prompt, .privacy-list li:last-child .privacy-prompt"),
        `Write to ${placeholder} about the order`,
      );
      assert.doesNotMatch(await text(".privacy-log-card"), /ana\.lima/);
      assert.match(await text(".privacy-summary"), /email 1/);
      assert.match(await text(".privacy-summary"), /rows_withheld 3/);
      await shot("list");

      await type(".privacy-log-card input[name=privacy_search]", "  ANA.LIMA ");
      await app.waitFor("return document.querySelectorAll('.privacy-log-card .privacy-item').length === 1;");
      await empty(".privacy-log-card input[name=privacy_search]");
      await type(".privacy-log-card input[name=privacy_search]", "no such words");
      await app.waitFor("return !!document.querySelector('.privacy-log-card .privacy-empty');");
      await empty(".privacy-log-card input[name=privacy_search]");
      await app.waitFor("return document.querySelectorAll('.privacy-log-card .privacy-item').length === 2;");

      await click(".privacy-list li:last-child .privacy-item");
      await app.waitFor("return !!document.querySelector('.privacy-log-card .privacy-text');");
      assert.equal(await text(".privacy-text .privacy-mark"), placeholder);
      await click(".privacy-log-card input[name=privacy_reveal]");
      await app.waitFor(
        `return document.querySelector('.privacy-text .privacy-mark.real')?.textContent === ${JSON.stringify(ADDRESS)};`,
      );
      assert.equal(await text(".privacy-text"), `Write to ${ADDRESS} about the order\nand more`);
      await shot("entry");

      await click(".privacy-log-card button[name=privacy_back]");
      await app.waitFor("return document.querySelectorAll('.privacy-log-card .privacy-item').length === 2;");
      await click(".privacy-log-card button[name=privacy_clear]");
      await app.waitFor("return !!document.querySelector('.dialog');");
      assert.equal(await app.run("return document.activeElement?.classList.contains('default') ?? false;"), true);
      await shot("clear");
      await click(".dialog .button.danger");
      await app.waitFor("return !!document.querySelector('.privacy-log-card .privacy-empty');", 20000);
      assert.equal(await count(".privacy-log-card .privacy-item"), 0);
    });
  });
}

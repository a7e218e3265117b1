// The /security card in the real window, light and dark: a password is set
// from keychain mode; after a restart the vault is locked, so the page's
// first refused call opens the card at its unlock field, a wrong password
// answers "Wrong password." and the right one unlocks. Reset asks first,
// with Cancel focused. The vault key of keychain mode is the fixed test key.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const PASSWORD = "correct horse battery";

for (const scheme of ["light", "dark"]) {
  describe(`the security card (${scheme})`, () => {
    let app;
    let home;
    before(() => {
      home = mkdtempSync(join(tmpdir(), "doskel-e2e-security-"));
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
    // A call of the page's own client (the token added), answered as {ok, value}.
    const call = (name, args = {}) =>
      app.run(
        "return window.doskelCall(args[0], args[1]).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));",
        name,
        args,
      );
    // Empties a field as typing would, so the card hears of it.
    const empty = (css) =>
      app.run(
        `const field = document.querySelector(${JSON.stringify(css)}); field.value = ""; field.dispatchEvent(new Event("input", { bubbles: true })); return null;`,
      );
    const shot = async (name) => {
      await settle();
      await app.screenshot(join(screenshotDir, `security-${name}-${scheme}.png`));
    };

    test("a password set here locks the vault at the next start until it is given", async () => {
      app = await startApp({ scheme, home });
      if (scheme === "light") {
        await type("textarea[name=line]", "/security" + ENTER);
      } else {
        await click(".menu[data-menu=tools] .menu-title");
        await app.waitFor(
          "return !!document.querySelector('.menu[data-menu=tools] .menu-popup [data-item=security]');",
        );
        await click(".menu[data-menu=tools] .menu-popup [data-item=security]");
      }
      await app.waitFor("return !!document.querySelector('.security-card input[name=password]');");
      assert.equal(await app.run("return document.activeElement?.name;"), "password");
      assert.match(await text(".security-mode"), /OS keychain/);
      await shot("keychain");

      await type(".security-card input[name=password]", PASSWORD);
      await type(".security-card input[name=confirm]", "something else");
      await click(".security-card button[name=save]");
      await app.waitFor("return !!document.querySelector('.security-card .card-error');");
      assert.equal(await text(".security-card .card-error"), "The new password and its confirmation differ.");
      await empty(".security-card input[name=confirm]");
      await type(".security-card input[name=confirm]", PASSWORD + ENTER);
      await app.waitFor(
        "return document.querySelector('.security-card .security-note')?.textContent === 'The password is set.';",
        20000,
      );
      assert.deepEqual(await call("vault_status"), {
        ok: true,
        value: { mode: "password", locked: false, error: null },
      });
      await app.close();
      app = null;

      app = await startApp({ scheme, home });
      // Nothing but the page's own start asks for the card.
      await app.waitFor("return !!document.querySelector('.security-card input[name=unlock]');", 20000);
      await app.waitFor("return document.activeElement?.name === 'unlock';");
      assert.deepEqual(await call("get_settings"), { ok: false, value: "locked" });
      assert.match(await text(".security-mode"), /locked until you enter it/);

      await type(".security-card input[name=unlock]", "not the password" + ENTER);
      await app.waitFor(
        "return document.querySelector('.security-card .card-error')?.textContent === 'Wrong password.';",
        20000,
      );
      assert.deepEqual((await call("vault_status")).value, { mode: "password", locked: true, error: null });
      await shot("wrong-password");

      await empty(".security-card input[name=unlock]");
      await type(".security-card input[name=unlock]", PASSWORD + ENTER);
      await app.waitFor(
        "return document.querySelector('.security-card .security-note')?.textContent === 'Unlocked.';",
        20000,
      );
      assert.deepEqual((await call("vault_status")).value, { mode: "password", locked: false, error: null });
      assert.equal((await call("get_settings")).ok, true);
      assert.equal(await app.run("return document.activeElement?.name;"), "current");
      await shot("unlocked");

      await click(".security-card button[name=reset]");
      await app.waitFor("return !!document.querySelector('.dialog[role=alertdialog]');");
      assert.equal(await text(".dialog h3"), "Reset the vault?");
      assert.equal(await app.run("return document.activeElement?.textContent;"), "Cancel");
      await shot("reset");
      // Enter on the focused Cancel keeps everything.
      await app.post(`/element/${await find(".dialog .button.default")}/value`, { text: ENTER });
      await app.waitFor("return !document.querySelector('.dialog[role=alertdialog]');");
      assert.deepEqual((await call("vault_status")).value, { mode: "password", locked: false, error: null });

      await click(".security-card button[name=reset]");
      await app.waitFor("return !!document.querySelector('.dialog[role=alertdialog]');");
      await click(".dialog .button.danger");
      await app.waitFor(
        "return document.querySelector('.security-card .security-note')?.textContent?.startsWith('The vault is reset.');",
        20000,
      );
      assert.deepEqual((await call("vault_status")).value, { mode: "keychain", locked: false, error: null });
    });
  });
}

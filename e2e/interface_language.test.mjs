// The interface language in the real window: a language chosen in Settings
// redraws what is open at once and is kept through a restart; with none
// chosen the page follows the desktop's language.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const locales = join("frontend", "locales");
const texts = (code) => JSON.parse(readFileSync(join(locales, `${code}.json`), "utf8"));
const german = texts("de");
const formal = texts("de-formal");
// A text as the kit shows it: the access-key marker is drawn, not written.
const shown = (text) => text.replace("&", "");

const home = mkdtempSync(join(tmpdir(), "doskel-e2e-language-"));
let app;
after(async () => {
  await app?.close();
  rmSync(home, { recursive: true, force: true });
});

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
const choose = (code) =>
  app.run(
    `const select = document.querySelector(".settings-card select[name=language]");
    select.value = args[0];
    select.dispatchEvent(new Event("change", { bubbles: true }));`,
    code,
  );
// What the main window shows of the interface's own texts: the menu titles,
// the File menu when open, the message box, the status line and the open card.
const drawn = () =>
  app.run(`return {
    menus: [...document.querySelectorAll(".menubar .menu-title")].map((e) => e.textContent),
    file: [...document.querySelectorAll(".menu[data-menu=file] .menu-popup [role=menuitem]")].map((e) => e.textContent),
    placeholder: document.querySelector("textarea[name=line]")?.placeholder,
    status: document.querySelector(".status-line .status-item")?.textContent,
    card: document.querySelector(".settings-card h2")?.textContent ?? null,
  };`);

test("choosing Deutsch (Sie) redraws the open card and the menus at once, and a restart keeps it", async () => {
  app = await startApp({ home });
  await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/settings" + ENTER });
  await app.waitFor("return !!document.querySelector('.settings-card select[name=language]');");
  // Each language is listed under its own name.
  const names = await app.run(
    "return [...document.querySelectorAll('.settings-card select[name=language] option')].map((o) => o.textContent);",
  );
  assert.ok(
    names.includes("Deutsch (Sie)") && names.includes("Nederlands (u)") && names.includes("Português (Brasil)"),
    names.join(),
  );
  await app.run("document.querySelector('.settings-card').dataset.opened = 'once';");

  await choose("de-formal");
  await app.waitFor(
    `return document.querySelector("textarea[name=line]")?.placeholder === ${JSON.stringify(formal["line.placeholder"])};`,
  );
  await app.waitFor(
    `return document.querySelector(".settings-card h2")?.textContent === ${JSON.stringify(formal["settings.heading"])};`,
  );
  assert.notEqual(formal["line.placeholder"], german["line.placeholder"]);
  const now = await drawn();
  assert.deepEqual(now.menus.slice(0, 5), [
    formal["menu.file"],
    formal["menu.edit"],
    formal["share.menu"],
    formal["menu.view"],
    formal["menu.tools"],
  ]);
  const { multitask } = await app.run("return window.doskelCall('get_status', {});");
  assert.equal(now.status, formal[multitask ? "mode.multi" : "mode.single"]);
  // The same card, drawn anew rather than opened again, with the choice kept.
  assert.equal(await app.run("return document.querySelector('.settings-card').dataset.opened;"), "once");
  assert.equal(
    await app.run("return document.querySelector('.settings-card select[name=language]').value;"),
    "de-formal",
  );
  assert.equal(await app.run("return document.documentElement.lang;"), "de");
  assert.match(readFileSync(join(home, "config.toml"), "utf8"), /language = "de-formal"/);
  await click(".settings-card .card-close");
  await app.waitFor("return !document.querySelector('.settings-card');");
  await click(".menu[data-menu=file] .menu-title");
  await app.waitFor("return !!document.querySelector('.menu[data-menu=file] .menu-popup');");
  // Other changes add items to the menu: these stand for them all.
  const fileItems = (await drawn()).file;
  for (const key of ["menu.new_conversation", "chat.menu", "filemenu.deskwidget", "menu.settings"])
    assert.ok(fileItems.includes(shown(formal[key])), `${key} in ${fileItems.join(" | ")}`);

  // Started again, the first frame is already formal German.
  await app.close();
  app = await startApp({ home });
  const first = await drawn();
  assert.equal(first.placeholder, formal["line.placeholder"]);
  assert.equal(first.menus[0], formal["menu.file"]);
  const status = await app.run("return window.doskelCall('get_status', {});");
  assert.equal(status.language, "de-formal");
  assert.equal(status.interface_language, "de-formal");
});

test("the main window and the settings card in German, for the eye", async () => {
  await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/settings" + ENTER });
  await app.waitFor("return !!document.querySelector('.settings-card select[name=language]');");
  await choose("de");
  await app.waitFor(`return document.querySelector("textarea[name=line]")?.placeholder === ${JSON.stringify(german["line.placeholder"])}
    && !document.querySelector(".settings-card fieldset")?.disabled;`);
  await app.screenshot(join(screenshotDir, "settings-card-de.png"));
  await click(".settings-card .card-close");
  await app.waitFor("return !document.querySelector('.settings-card');");
  await app.screenshot(join(screenshotDir, "main-window-de.png"));
});

// With no language chosen, the desktop's decides.
for (const [lang, code, tag] of [
  ["pt_BR.UTF-8", "pt-br", "pt-BR"],
  ["fr_CA.UTF-8", "fr-ca", "fr-CA"],
]) {
  test(`with LANG=${lang} and no language chosen the page is drawn in ${code}`, async () => {
    await app?.close();
    app = await startApp({ env: { LANGUAGE: "", LC_ALL: "", LC_MESSAGES: "", LANG: lang } });
    const status = await app.run("return window.doskelCall('get_status', {});");
    assert.equal(status.language, null);
    assert.equal(status.interface_language, code);
    assert.equal(await app.run("return document.documentElement.lang;"), tag);
    const asked = await app.run("return window.doskelFetched.map((url) => new URL(url, location.href).pathname);");
    assert.ok(asked.includes(`/locales/${code}.json`), asked.join());
    const own = texts(code);
    assert.equal((await drawn()).placeholder, own["line.placeholder"]);
    await app.screenshot(join(screenshotDir, `main-window-${code}.png`));
    await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/settings" + ENTER });
    // The card's rows come with the settings' answer, after its heading.
    await app.waitFor(`return document.querySelector(".settings-card h2")?.textContent === ${JSON.stringify(own["settings.heading"])}
      && !!document.querySelector(".settings-card select[name=language]")
      && !document.querySelector(".settings-card fieldset")?.disabled;`);
    await app.screenshot(join(screenshotDir, `settings-card-${code}.png`));
  });
}

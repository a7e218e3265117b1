// The SoundFonts card in the real window, light and dark, with a music app
// open beside it: the app plays the built-in font (all 128 General MIDI
// programs and the drums); a font added by link downloads from a server on
// this computer with its bar and Cancel; "Use" makes the open app swap to
// it; removing it (asked first) brings the built-in font back; the card
// works from the keyboard and Escape closes it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const FONT = readFileSync(join("core", "soundfont", "super-small.sf2"));

// The page of a music app: it loads the instruments and keeps them.
const PAGE = `<div class="qemo-app"><h1 class="qemo-title">Keys</h1></div>
<script>window.loaded = qemo.synth.ready().then(() => qemo.synth.presets());</script>`;

// Serves the font at "/fonts/My_Font.sf2": the first 8 KB at once, the rest
// when the test lets it go, so the card is seen while it downloads.
function fontServer() {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const server = createServer((req, res) => {
    if (req.url !== "/fonts/My_Font.sf2") {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": FONT.length });
    res.write(FONT.subarray(0, 8192));
    void held.then(() => res.end(FONT.subarray(8192)));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ url: `http://127.0.0.1:${server.address().port}/fonts/My_Font.sf2`, release, server }),
    ),
  );
}

for (const scheme of ["light", "dark"]) {
  describe(`the SoundFonts card (${scheme})`, () => {
    let app;
    let home;
    let fonts;
    before(async () => {
      home = mkdtempSync(join(tmpdir(), "doskel-e2e-soundfonts-"));
      fonts = await fontServer();
    });
    after(async () => {
      await app?.close();
      fonts?.release();
      fonts?.server.close();
      rmSync(home, { recursive: true, force: true });
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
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
    const text = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
    const settle = () =>
      app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
    const shot = async (name) => {
      await settle();
      await app.screenshot(join(screenshotDir, `soundfonts-${name}-${scheme}.png`));
    };
    const toastSays = (words) =>
      app.waitFor(
        `return [...document.querySelectorAll(".toast")].some((t) => t.textContent === ${JSON.stringify(words)});`,
        20000,
      );
    async function inFrame(body) {
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-2-0" }) });
      try {
        await app.waitFor("return location.protocol === 'widget:' && document.readyState === 'complete';");
        return await app.run(body);
      } finally {
        await app.post("/frame", { id: null });
      }
    }
    const row = (id) => `.sf-row[data-id="${id}"]`;

    test("a font added by link downloads, plays in the open app, and goes again", async () => {
      app = await startApp({ scheme, home });
      const id = (await app.invoke("automation_register_page", { owner: 1, html: PAGE })).value;
      await app.run(
        `window.doskelHostFrame(args[0]);
         const frame = document.getElementById("frame-2-0");
         await new Promise((r) => (frame.onload = r));`,
        { task: 2, window: 0, id, title: "Keys" },
      );
      const first = await inFrame(
        `try {
           const presets = await window.loaded;
           return { font: qemo.synth.font.name, presets };
         } catch (e) { return { error: String(e && e.message || e) }; }`,
      );
      assert.equal(first.error, undefined, first.error);
      assert.equal(first.font, "Super Small 'Font");
      const melodic = first.presets.filter((p) => !p.drums && p.bank === 0).map((p) => p.program);
      assert.deepEqual(
        [...new Set(melodic)].sort((a, b) => a - b),
        Array.from({ length: 128 }, (_, i) => i),
      );
      assert.ok(first.presets.some((p) => p.drums));

      await click(".menu[data-menu=tools] .menu-title");
      await app.waitFor(
        "return !!document.querySelector('.menu[data-menu=tools] .menu-popup [data-item=soundfonts]');",
      );
      await click(".menu[data-menu=tools] .menu-popup [data-item=soundfonts]");
      await app.waitFor("return !!document.querySelector('.soundfonts-card .sf-row');", 20000);
      assert.equal(await text(`${row("super-small")} .sf-badge`), "In use");
      assert.match(
        await text(`${row("super-small")} .sf-credits`),
        /^Doskel · 15 KB · CC BY 4\.0 · Website · License$/,
      );
      assert.equal(await app.run("return document.querySelector('.sf-row').dataset.id;"), "super-small");
      await shot("list");

      // A link of another scheme is refused on the card's error line.
      await type(".sf-add input[name=sf_link]", "ftp://host/a.sf2");
      await keys(ENTER);
      await app.waitFor(
        "return document.querySelector('.soundfonts-card .card-error')?.textContent === 'Only http and https addresses can be opened.';",
      );
      await app.run(
        "const f = document.querySelector('.sf-add input'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true })); return null;",
      );

      // The link is added and its download starts at once.
      await type(".sf-add input[name=sf_link]", `  ${fonts.url}  `);
      await click(".sf-add button[name=sf_add_url]");
      await app.waitFor("return !!document.querySelector('.sf-row .sf-progress');", 20000);
      assert.equal(await app.run("return document.querySelector('.soundfonts-card .card-error');"), null);
      assert.equal(await app.run("return document.querySelector('.sf-add input').value;"), "");
      const added = await app.run("return document.querySelector('.sf-row:last-child').dataset.id;");
      assert.match(added, /^added-[0-9a-f]{12}$/);
      assert.equal(await text(`${row(added)} .sf-name`), "My Font");
      assert.ok(await find(`${row(added)} button[name=sf_cancel]`));
      await shot("downloading");
      fonts.release();
      await toastSays("My Font downloaded.");
      await app.waitFor(`return !!document.querySelector(${JSON.stringify(`${row(added)} button[name=sf_use]`)});`);

      await click(`${row(added)} button[name=sf_use]`);
      await toastSays("Music apps now play My Font.");
      assert.equal(await text(`${row(added)} .sf-badge`), "In use");
      await shot("in-use");
      // The open app swaps to the font in use without a reload of its page.
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-2-0" }) });
      try {
        await app.waitFor("return qemo.synth.font?.name === 'My Font';", 20000);
      } finally {
        await app.post("/frame", { id: null });
      }

      // Remove asks first, with Cancel focused.
      await click(`${row(added)} button[name=sf_remove]`);
      await app.waitFor("return !!document.querySelector('.dialog');");
      assert.match(await text(".dialog"), /Remove My Font from the list and delete its file\?/);
      assert.equal(await app.run("return document.activeElement?.classList.contains('default') ?? false;"), true);
      await shot("remove");
      await click(".dialog .button.danger, .dialog .button.primary");
      await app.waitFor(`return !document.querySelector(${JSON.stringify(row(added))});`, 20000);
      assert.equal(await text(`${row("super-small")} .sf-badge`), "In use");
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-2-0" }) });
      try {
        await app.waitFor('return qemo.synth.font?.name === "Super Small \'Font";', 20000);
      } finally {
        await app.post("/frame", { id: null });
      }

      // From the keyboard: Tab reaches the add form's buttons; Escape closes.
      await app.run("document.querySelector('.sf-add input').focus(); return null;");
      await keys("\uE004");
      assert.equal(await app.run("return document.activeElement?.name;"), "sf_add_url");
      await keys(ESCAPE);
      await app.waitFor("return !document.querySelector('.soundfonts-card');");
    });
  });
}

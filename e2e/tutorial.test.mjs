// The welcome screen's Tutorial on the real main window with no model: a
// request types itself into the message box, the built-in solar-system app
// comes up over the stage (three.js inlined: the page names no host, so it
// draws with nothing to fetch), a second request shows its changed form,
// the share button lights up, and Escape ends it with the screen as it was.
// Screenshots light and dark.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { countPixels, readPng } from "./support/png_pixels.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ESCAPE = "\uE00C";

for (const scheme of ["light", "dark"]) {
  describe(`the tutorial in the ${scheme} set`, () => {
    let app;
    after(() => app?.close());

    test("types its requests, shows the solar system and its changed form, and a key puts the screen back", async () => {
      app = await startApp({ scheme });
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
      const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
      const shot = (name) => app.screenshot(join(screenshotDir, `${name}-${scheme}.png`));

      // A draft in the box comes back when the tutorial ends.
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "my draft" });
      await app.post(`/element/${await find(".welcome button[name=tutorial]")}/click`);
      await app.waitFor("return !!document.querySelector('.tutorial-layer');");
      await app.waitFor(
        "return document.querySelector('textarea[name=line]').value.startsWith('Make a 3D model of the solar');",
      );
      await app.waitFor("return !!document.querySelector('.tutorial-screen iframe.widget');", 20000);
      const frame = await app.run(
        "const f = document.querySelector('.tutorial-screen iframe.widget'); return { title: f.title, src: f.src, bar: document.querySelector('.tutorial-screen .window-title').textContent };",
      );
      assert.equal(frame.title, "Solar System");
      assert.equal(frame.bar, "Solar System");
      assert.match(frame.src, /^widget:\/\/[0-9a-f-]{36}\.localhost\/[0-9a-f-]{36}$/);
      // Time to load and draw a few frames.
      await new Promise((r) => setTimeout(r, 2500));
      const path = await shot("tutorial-app");

      // The stage shows the Sun and the blue of the Earth and Neptune on the
      // near-black sky: the scene ran.
      const rect = await app.run(
        "const r = document.querySelector('.tutorial-screen iframe').getBoundingClientRect(); return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };",
      );
      const picture = readPng(readFileSync(path));
      const scale = picture.width / 1280;
      const area = {
        left: Math.round(rect.left * scale),
        top: Math.round(rect.top * scale),
        width: Math.round(rect.width * scale),
        height: Math.round(rect.height * scale),
      };
      const sun = countPixels(picture, area, (r, g, b) => r > 220 && g > 150 && b < 140);
      const sky = countPixels(picture, area, (r, g, b) => r < 20 && g < 24 && b < 40);
      const blue = countPixels(picture, area, (r, g, b) => b > 140 && b > r + 50);
      assert.ok(sun > 400, `the Sun: ${sun} pixels`);
      assert.ok(sky > (area.width * area.height) / 3, `the sky: ${sky} pixels`);
      assert.ok(blue > 15, `blue planets: ${blue} pixels`);

      await app.waitFor(
        "return document.querySelector('textarea[name=line]').value === 'Follow the Earth up close';",
        20000,
      );
      await app.waitFor(
        "return document.querySelector('.tutorial-screen iframe.widget')?.src.endsWith('#demo');",
        20000,
      );
      await app.waitFor("return !!document.querySelector('.composer-share.lit');", 20000);
      await new Promise((r) => setTimeout(r, 1200));
      await shot("tutorial-share");

      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: ESCAPE });
      await app.waitFor("return !document.querySelector('.tutorial-layer');");
      const after = await app.run(
        "return { box: document.querySelector('textarea[name=line]').value, focused: document.activeElement?.getAttribute('name'), frames: document.querySelectorAll('iframe.widget').length, share: !!document.querySelector('.composer-share'), welcome: !!document.querySelector('.welcome') };",
      );
      assert.deepEqual(after, { box: "my draft", focused: "line", frames: 0, share: false, welcome: true });
    });
  });
}

// What the program adds to a generated page styles only what the page left
// unstyled: a plain document keeps its normal flow, a page with its own
// light theme keeps it in a dark window, and controls stay visible.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { screenshotDir, screenshotPng, startApp } from "./support/driver.mjs";

const PLAIN = `<!doctype html><html><head><title>Rain</title></head><body>
<h1 id=heading>Rainfall this week</h1>
<p id=para>Millimetres of rain per day, measured at the station.</p>
<div id=chart style="display:flex;align-items:end;gap:6px;height:80px">
  <div style="width:20px;height:30px;background:#4a7"></div><div style="width:20px;height:70px;background:#4a7"></div>
  <div style="width:20px;height:50px;background:#4a7"></div></div>
<label><input type=checkbox id=box> Show totals</label>
</body></html>`;

// The two ways a page names its own colour scheme: a rule and the meta element.
const ownTheme = (declare) => `<!doctype html><html><head>${declare.meta}<style>${declare.rule}
body{background:#e9edf2;color:#1b1f24;font-family:sans-serif}
.card{background:#fff;border-radius:8px;padding:16px;max-width:360px}</style></head><body>
<div class=card><h2>Reminder</h2><p><input id=name placeholder="Name"></p>
<p><label><input type=checkbox id=box> Remind me</label></p></div></body></html>`;
const OWN_RULE = ownTheme({ meta: "", rule: ":root{color-scheme:light}" });
const OWN_META = ownTheme({ meta: '<meta name="color-scheme" content="light">', rule: "" });

const KIT = `<div class="qemo-app"><div class="qemo-card qemo-col"><h2 class="qemo-title" id=heading>Timer</h2>
<div class="qemo-big">05:00</div><label class="qemo-row"><input type=checkbox id=box> Sound</label>
<div class="qemo-row"><button class="qemo-btn primary">Start</button><button class="qemo-btn">Reset</button></div></div></div>`;

// RGBA pixels of an 8-bit, non-interlaced PNG (what WebDriver answers).
function decodePng(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const channels = { 2: 3, 6: 4 }[png[25]];
  assert.ok(png[24] === 8 && channels, "an 8-bit RGB or RGBA screenshot");
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const size = png.readUInt32BE(at);
    if (png.toString("latin1", at + 4, at + 8) === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + size));
    at += size + 12;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const left = x >= channels ? out[y * stride + x - channels] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const corner = y > 0 && x >= channels ? out[(y - 1) * stride + x - channels] : 0;
      const paeth = () => {
        const p = left + up - corner;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        return a <= b && a <= c ? left : b <= c ? up : corner;
      };
      const add = [0, left, up, (left + up) >> 1, paeth()][filter];
      out[y * stride + x] = (value + add) & 255;
    }
  }
  return {
    width,
    channels,
    pixel: (x, y) => [...out.subarray((y * width + x) * channels, (y * width + x) * channels + 3)],
  };
}

// The largest difference of a pixel inside `box` from the colour around it:
// an unticked checkbox that shows draws an outline that stands apart.
function contrastInside(image, box) {
  const ground = image.pixel(Math.round(box.x - 4), Math.round(box.y + box.height / 2));
  let most = 0;
  for (let y = Math.ceil(box.y); y < Math.floor(box.y + box.height); y++)
    for (let x = Math.ceil(box.x); x < Math.floor(box.x + box.width); x++)
      most = Math.max(most, ...image.pixel(x, y).map((v, i) => Math.abs(v - ground[i])));
  return most;
}

for (const scheme of ["light", "dark"]) {
  describe(`generated pages in the ${scheme} appearance`, () => {
    let app;
    before(async () => {
      app = await startApp({ scheme });
      await app.resize(1200, 800);
    });
    after(() => app?.close());

    // Shows `html` in the main window's frame once the host has told it the
    // appearance, and answers what `body` measures inside it.
    // The test's frames are laid over the whole window, one page at a time,
    // as a page fills the stage.
    let shown = 0;
    async function show(html, body) {
      const answer = await app.invoke("automation_register_page", { owner: 1, html });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      const selector = `#frame-1-${++shown}`;
      await app.run(
        `for (const f of document.querySelectorAll("#e2e-frames iframe")) f.style.display = "none";
         window.doskelHostFrame(args[0]);
         const frame = document.querySelector(args[1]);
         frame.style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:2147483647;background:var(--bg)";
         await new Promise((r) => (frame.onload = r));`,
        { task: 1, window: shown, id: answer.value, title: "Page", app: null },
        selector,
      );
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: selector }) });
      try {
        await app.waitFor(`return document.documentElement.getAttribute("data-qemo-mode") === "${scheme}";`);
        return { frameBox: { x: 0, y: 0 }, ...(await app.run(body)) };
      } finally {
        await app.post("/frame", { id: null });
      }
    }

    const measure = `const box = (id) => { const e = document.getElementById(id); if (!e) return null;
        const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      const look = (id) => { const e = document.getElementById(id); if (!e) return null; const s = getComputedStyle(e);
        return { background: s.backgroundColor, opacity: s.opacity, visibility: s.visibility, scheme: s.colorScheme }; };
      const column = document.querySelector(".qemo-app")?.getBoundingClientRect();
      return { app: column && { x: column.x, width: column.width }, viewport: innerWidth, heading: box("heading"), para: box("para"), chart: box("chart"), box: box("box"), name: box("name"),
        nameLook: look("name"), boxLook: look("box"), rootScheme: getComputedStyle(document.documentElement).colorScheme };`;

    // The checkbox is drawn where the page put it, standing apart from its ground.
    async function assertCheckboxShows(page, label) {
      assert.ok(page.box.width > 0 && page.box.height > 0, `${label}: the checkbox has a size`);
      assert.equal(page.boxLook.visibility, "visible", label);
      assert.notEqual(page.boxLook.opacity, "0", label);
      const image = decodePng(await screenshotPng(app));
      const onScreen = {
        x: page.frameBox.x + page.box.x,
        y: page.frameBox.y + page.box.y,
        width: page.box.width,
        height: page.box.height,
      };
      const contrast = contrastInside(image, onScreen);
      assert.ok(
        contrast >= 30,
        `${label}: the unticked checkbox stands out (${contrast}) at ${JSON.stringify(onScreen)}`,
      );
    }

    test("a plain document keeps its blocks stacked in the page's flow", async () => {
      const page = await show(PLAIN, measure);
      await app.screenshot(join(screenshotDir, `page-plain-${scheme}.png`));
      const below = (a, b) => b.y >= a.y + a.height - 0.5;
      assert.ok(below(page.heading, page.para), `the paragraph is below the heading: ${JSON.stringify(page)}`);
      assert.ok(below(page.para, page.chart), "the chart is below the paragraph");
      assert.ok(Math.abs(page.heading.x - page.para.x) < 1, "heading and paragraph start at the same left edge");
      assert.ok(page.heading.y < 120, "the document starts at the top, not centred in the window");
      // A page that names no colour scheme takes the window's appearance.
      assert.equal(page.rootScheme, scheme);
      await assertCheckboxShows(page, "plain");
    });

    test("a page with its own light theme keeps its light controls", async () => {
      for (const [label, html] of [
        ["rule", OWN_RULE],
        ["meta", OWN_META],
      ]) {
        const page = await show(html, measure);
        if (label === "rule") await app.screenshot(join(screenshotDir, `page-own-theme-${scheme}.png`));
        const [r, g, b] = page.nameLook.background.match(/\d+/g).map(Number);
        assert.ok(
          Math.min(r, g, b) >= 200,
          `${label}: the input keeps a light background, got ${page.nameLook.background}`,
        );
        await assertCheckboxShows(page, `own theme (${label})`);
      }
    });

    test("a kit page stays a centred column in the window's appearance", async () => {
      const page = await show(KIT, measure);
      await app.screenshot(join(screenshotDir, `page-kit-${scheme}.png`));
      assert.ok(Math.abs(page.app.x + page.app.width / 2 - page.viewport / 2) < 2, "the kit's column is centred");
      assert.equal(page.rootScheme, scheme);
      await assertCheckboxShows(page, "kit");
    });
  });
}

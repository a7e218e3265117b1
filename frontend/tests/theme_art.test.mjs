// The corner picture's settings in jsdom: what may go into the page's style
// sheet, keeping and previewing changes per theme, and the defaults a custom
// theme's logo starts from.
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import assert from "node:assert/strict";
import { test } from "node:test";

const bundle = async (entry) =>
  import(
    "data:text/javascript," +
      encodeURIComponent(
        (await build({ entryPoints: [entry], bundle: true, format: "esm", write: false })).outputFiles[0].text,
      )
  );
const { createThemeStore } = await bundle("frontend/src/lib/theme_store.ts");
const { validArtCss } = await bundle("frontend/src/lib/theme_art.ts");

function page(stored) {
  const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", { url: "https://localhost/" });
  const { document, localStorage } = dom.window;
  if (stored !== undefined) localStorage.setItem("brisel-art", stored);
  return { document, localStorage, store: createThemeStore(localStorage, document, () => false) };
}
const artSheet = (document) => document.getElementById("theme-art")?.textContent ?? null;

test("own declarations stay inside the picture's rule", () => {
  const cases = [
    ["filter: grayscale(1); transform: rotate(-8deg)", true],
    ["", true],
    ['mix-blend-mode: multiply; content: "a"', true],
    ["opacity: 1 } body { display: none", false],
    ["@import x", false],
    ["</style><script>", false],
    ["opacity: .5 /* rest", false],
    ["content: 'open", false],
    ["color: \\7d", false],
    ["a".repeat(501), false],
  ];
  for (const [css, valid] of cases) assert.equal(validArtCss(css), valid, css);
});

test("changes are kept per theme, previewed without keeping, and forgotten on reset", () => {
  const { document, localStorage, store } = page();
  store.set("sumi");
  assert.equal(artSheet(document), null, "the theme's own placement");
  assert.equal(store.art.get("sumi").corner, "bottom-right");

  store.art.preview("sumi", { corner: "top-left", scale: 2 });
  assert.match(artSheet(document), /body::after \{ [^}]*left: var\(--art-inset-x, 0\); top: var\(--art-inset-y, 0\);/);
  assert.match(artSheet(document), /--art-scale: 2;/);
  assert.equal(localStorage.getItem("brisel-art"), null, "a preview is not kept");
  store.art.preview("sumi", null);
  assert.equal(artSheet(document), null);

  assert.equal(store.art.save("sumi", { hidden: false, opacity: 7, insetX: -5, css: "filter: grayscale(1)" }), true);
  assert.deepEqual(store.art.get("sumi"), {
    hidden: false,
    corner: "bottom-right",
    insetX: 0,
    insetY: 0,
    scale: 1,
    opacity: 1,
    css: "filter: grayscale(1)",
  });
  assert.match(artSheet(document), /--art-opacity: 1;[\s\S]*filter: grayscale\(1\) \}/);
  assert.equal(store.art.save("sumi", { css: "} body { display: none" }), false);
  assert.equal(store.art.get("sumi").css, "filter: grayscale(1)", "a refused change keeps the last one");

  // Another theme draws its own picture untouched; coming back brings the changes back.
  store.set("bloom");
  assert.equal(artSheet(document), null);
  store.art.save("bloom", { hidden: true });
  assert.match(artSheet(document), /html\[data-theme="bloom"\]:root body::after \{ display: none; \}/);
  store.set("sumi");
  assert.match(artSheet(document), /data-theme="sumi"/);

  // Read again by a new window; a reset forgets only that theme's changes.
  const again = createThemeStore(localStorage, document, () => false);
  assert.equal(again.art.get("bloom").hidden, true);
  again.art.save("sumi", null);
  assert.equal(artSheet(document), null);
  assert.deepEqual(Object.keys(JSON.parse(localStorage.getItem("brisel-art"))), ["bloom"]);
});

test("stored settings that are not an object give the defaults, and a logo starts near the corner", () => {
  for (const stored of ["not json", "[1,2]", '{"sumi": {"corner": "middle", "scale": "big", "css": "a{b}"}}']) {
    const { store } = page(stored);
    assert.deepEqual(
      store.art.get("sumi"),
      { hidden: false, corner: "bottom-right", insetX: 0, insetY: 0, scale: 1, opacity: 0.35, css: "" },
      stored,
    );
  }
  const { store } = page();
  const palette = {
    bg: "#fff",
    surface: "#fff",
    surface_2: "#eee",
    fg: "#111",
    muted: "#666",
    border: "#ddd",
    accent: "#e61a27",
    accent_fg: "#fff",
    danger: "#d92d20",
  };
  store.addCustom({
    id: "custom-logo",
    name: "Logo",
    light: palette,
    dark: palette,
    font: "Inter",
    display_font: "Inter",
    mono_font: "monospace",
    radius: 12,
    shadow: "soft",
    logo: "data:image/png;base64,iVBORw0KGgo=",
    logo_opacity: 0.6,
  });
  assert.equal(store.list().find((e) => e.id === "custom-logo").art, true);
  assert.deepEqual(store.art.get("custom-logo"), {
    hidden: false,
    corner: "bottom-right",
    insetX: 16,
    insetY: 16,
    scale: 1,
    opacity: 0.6,
    css: "",
  });
});

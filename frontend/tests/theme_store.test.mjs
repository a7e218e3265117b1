// The main window's theme state in jsdom: switching between built-in and
// custom themes, dropping unsafe ones, falling back to the default, and the
// appearance setting rewriting the page's media rules.
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import assert from "node:assert/strict";
import { test } from "node:test";

const source = (
  await build({ entryPoints: ["frontend/src/lib/theme_store.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { createThemeStore } = await import("data:text/javascript," + encodeURIComponent(source));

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
const custom = (id, changes = {}) => ({
  id,
  name: id,
  light: palette,
  dark: palette,
  font: "Inter",
  display_font: "Inter",
  mono_font: "monospace",
  radius: 12,
  shadow: "soft",
  ...changes,
});

function page() {
  const dom = new JSDOM(
    "<!doctype html><html><head><style>@media (prefers-color-scheme: dark) { body { color: red } }</style></head><body></body></html>",
    { url: "https://localhost/" },
  );
  const { document, localStorage } = dom.window;
  const store = createThemeStore(localStorage, document, () => false);
  return { document, localStorage, store };
}

test("built-in and custom themes switch the page, and unsafe ones are dropped", () => {
  const { document, localStorage, store } = page();
  let changes = 0;
  store.onChange(() => changes++);
  store.apply();
  assert.equal(store.current(), "doskel");
  assert.equal(document.getElementById("theme-sheet").getAttribute("href"), "themes/doskel.css");

  assert.equal(store.set("sumi"), true);
  assert.equal(document.documentElement.dataset.theme, "sumi");
  assert.equal(document.getElementById("theme-sheet").getAttribute("href"), "themes/sumi.css");
  assert.equal(store.set("nope"), false);

  assert.equal(store.addCustom(custom("custom-sea")), true);
  assert.equal(document.documentElement.dataset.theme, "custom-sea");
  assert.equal(document.getElementById("theme-sheet"), null);
  assert.match(document.getElementById("theme-style").textContent, /^html\[data-theme="custom-sea"\]/);
  assert.equal(store.addCustom(custom("custom-bad", { font: "x{}" })), false);
  assert.equal(store.addCustom(custom("custom-Bad Id")), false);
  assert.ok(changes >= 2);

  store.replaceCustoms([custom("custom-sea", { public: true }), custom("custom-evil", { radius: "12" }), 5]);
  assert.deepEqual(
    store.customs().map((t) => t.id),
    ["custom-sea"],
  );
  // Re-adding keeps the earlier public flag.
  store.addCustom(custom("custom-sea", { about: "new" }));
  assert.equal(store.customs()[0].public, true);
  assert.deepEqual(
    JSON.parse(localStorage.getItem("brisel-custom-themes")).map((t) => t.about),
    ["new"],
  );

  // Deleting the theme in use brings back the default.
  store.removeCustom("custom-sea");
  assert.equal(store.current(), "doskel");
  assert.equal(document.documentElement.dataset.theme, "doskel");
});

test("the theme link the page's head carries is taken over, not doubled, and its load is heard", () => {
  const dom = new JSDOM(
    '<!doctype html><html><head><link id="theme-sheet" rel="stylesheet" href="themes/doskel.css"></head><body></body></html>',
    { url: "https://localhost/" },
  );
  const { document, localStorage } = dom.window;
  const linked = document.getElementById("theme-sheet");
  const store = createThemeStore(localStorage, document, () => false);
  let changes = 0;
  store.onChange(() => changes++);
  store.apply();
  assert.equal(document.querySelectorAll("link").length, 1);
  assert.equal(document.getElementById("theme-sheet"), linked);
  assert.equal(linked.getAttribute("href"), "themes/doskel.css");
  const before = changes;
  linked.dispatchEvent(new dom.window.Event("load"));
  assert.equal(changes, before + 1);
  store.set("sumi");
  assert.equal(document.querySelectorAll("link").length, 1);
  assert.equal(linked.getAttribute("href"), "themes/sumi.css");
});

test("a public theme keeps its logo while its revision is unchanged and is left when withdrawn", () => {
  const { store } = page();
  const logo = "data:image/png;base64,AAAA";
  store.replacePublic([custom("public-a", { logo_rev: 1 })]);
  store.set("public-a");
  assert.equal(store.publicLogoWanted(), "public-a");
  store.setPublicLogo("public-a", logo);
  assert.equal(store.publicLogoWanted(), null);
  store.replacePublic([custom("public-a", { logo_rev: 1 })]);
  assert.equal(store.find("public-a").logo, logo);
  store.replacePublic([custom("public-a", { logo_rev: 2 })]);
  assert.equal(store.find("public-a").logo, undefined);
  store.replacePublic([]);
  assert.equal(store.current(), "doskel");
});

test("the appearance setting forces the dark media rules on or off and back", () => {
  const { document, store } = page();
  const rule = () => document.styleSheets[0].cssRules[0].media.mediaText;
  store.setMode("dark");
  assert.equal(rule(), "all");
  assert.equal(store.isDark(), true);
  store.setMode("light");
  assert.equal(rule(), "not all");
  store.setMode("system");
  assert.equal(rule(), "(prefers-color-scheme: dark)");
  store.setMode("sepia");
  assert.equal(store.mode(), "system");
});

test("following the system reads no style sheet; a stored appearance is applied at once", () => {
  const { document, localStorage, store } = page();
  let reads = 0;
  let owner = document;
  while (!Object.hasOwn(owner, "styleSheets")) owner = Object.getPrototypeOf(owner);
  const sheets = Object.getOwnPropertyDescriptor(owner, "styleSheets");
  Object.defineProperty(document, "styleSheets", {
    get() {
      reads += 1;
      return sheets.get.call(this);
    },
  });
  store.apply();
  assert.equal(reads, 0);
  store.setMode("dark");
  assert.ok(reads > 0);
  // Back to the system's choice, the rule gets its own text back.
  store.setMode("system");
  assert.equal(document.styleSheets[0].cssRules[0].media.mediaText, "(prefers-color-scheme: dark)");

  localStorage.setItem("brisel-mode", "light");
  const again = createThemeStore(localStorage, document, () => false);
  again.apply();
  assert.equal(document.styleSheets[0].cssRules[0].media.mediaText, "not all");
});

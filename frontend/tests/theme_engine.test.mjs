// The theme engine's rules: which themes may become CSS, the CSS they
// become, the media rules the appearance settings rewrite, and the seven
// lines that describe the theme to the model.
import { build } from "esbuild";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { test } from "node:test";

const source = (
  await build({ entryPoints: ["frontend/src/lib/theme_engine.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const engine = await import("data:text/javascript," + encodeURIComponent(source));

const palette = (accent) => ({
  bg: "#ffffff",
  surface: "#fafafa",
  surface_2: "#f0f0f0",
  fg: "#111111",
  muted: "#666666",
  border: "#dddddd",
  accent,
  accent_fg: "#ffffff",
  danger: "#d92d20",
});
const theme = (changes = {}) => ({
  id: "custom-harbour",
  name: "Harbour",
  light: palette("#e61a27"),
  dark: palette("#00aaff"),
  font: "Inter, sans-serif",
  display_font: "Georgia, serif",
  mono_font: "monospace",
  radius: 10,
  shadow: "soft",
  logo: null,
  logo_opacity: 0.9,
  ...changes,
});

test("only themes that are safe to turn into CSS are used", () => {
  const cases = [
    ["a sound custom theme", theme(), "custom", true],
    ["a public theme under its prefix", theme({ id: "public-x-1" }), "public", true],
    ["a custom id where a public one is due", theme(), "public", false],
    ["an id that breaks the pattern", theme({ id: "custom-Bad id" }), "custom", false],
    ["an empty name", theme({ name: "" }), "custom", false],
    ["a font with a brace", theme({ font: "Inter} body{x" }), "custom", false],
    ["a font with an at-rule", theme({ mono_font: "@import" }), "custom", false],
    ["a colour that is not hex", theme({ light: palette("red") }), "custom", false],
    ["a missing dark palette", theme({ dark: undefined }), "custom", false],
    ["a radius that is not finite", theme({ radius: Infinity }), "custom", false],
    ["a logo opacity that is a text", theme({ logo_opacity: "1" }), "custom", false],
    ["no logo opacity", theme({ logo_opacity: undefined }), "custom", true],
  ];
  for (const [what, value, kind, expected] of cases) assert.equal(engine.isSafeTheme(value, kind), expected, what);
});

test("a custom theme's CSS sets the host variables for both appearances", () => {
  const css = engine.customThemeCss(theme({ shadow: "strong", radius: 20 }));
  assert.match(css, /^html\[data-theme="custom-harbour"\] \{\n  --bg: #ffffff;/);
  assert.match(
    css,
    /--accent: #e61a27;\n[\s\S]*--fire: #e61a27;\n  --fire-2: color-mix\(in srgb, #e61a27 60%, #ffffff\);/,
  );
  assert.match(css, /--shadow: 0 8px 32px rgba\(0,0,0,\.25\);/);
  assert.match(
    css,
    /@media \(prefers-color-scheme: dark\) \{\n  html\[data-theme="custom-harbour"\] \{\n    --bg: #ffffff;[\s\S]*--accent: #00aaff;[\s\S]*rgba\(0,0,0,\.75\)/,
  );
  assert.match(css, /--radius: 20px;\n  --radius-sm: 14px;\n  --slot-radius: 26px;/);
  assert.match(css, /--serif: Georgia, serif;/);
  assert.doesNotMatch(css, /body::before/, "no logo, no picture");

  const png = "data:image/png;base64,iVBORw0KGgo=";
  assert.match(
    engine.customThemeCss(theme({ logo: png, logo_opacity: null })),
    /url\("data:image\/png;base64,iVBORw0KGgo="\)[^}]*opacity: var\(--art-opacity, 0\.9\);/,
  );
  for (const logo of ["data:text/html;base64,PGI+", "data:image/svg+xml,<svg onload=x>", 'data:image/png;base64,A")}'])
    assert.doesNotMatch(engine.customThemeCss(theme({ logo })), /body::before/, logo);
});

test("appearance and motion settings force or restore the media rules", () => {
  const dark = "(prefers-color-scheme: dark)";
  const motion = "(prefers-reduced-motion: reduce)";
  const cases = [
    [dark, "dark", "system", "all"],
    [dark, "light", "system", "not all"],
    [dark, "system", "off", dark],
    [motion, "dark", "off", "all"],
    [motion, "system", "on", "not all"],
    [motion, "light", "system", motion],
    ["(max-width: 600px)", "dark", "off", "(max-width: 600px)"],
  ];
  for (const [original, mode, m, expected] of cases)
    assert.equal(engine.mediaTextFor(original, mode, m), expected, `${original} ${mode} ${m}`);
});

test("pages get tokens derived from the host's variables", () => {
  const host = { "--bg": " #101010", "--accent": "#ff0000", "--serif": "Georgia, serif", "--font": "Inter" };
  const tokens = engine.pageTokens((name) => host[name] ?? "", true, { radius: "8px", borderWidth: "", shadow: "" });
  assert.equal(tokens["--qemo-bg"], "#101010");
  assert.equal(tokens["--qemo-accent"], "#ff0000");
  assert.equal(tokens["--qemo-success"], "#4ade80");
  assert.equal(tokens["--qemo-radius"], "8px");
  assert.equal(tokens["--qemo-border-width"], "1px");
  assert.equal(tokens["--qemo-shadow"], "none");
  assert.equal(tokens["--qemo-font-display"], "Georgia, serif");
  assert.equal("--qemo-mono" in tokens, false, "an unset variable is left to the page's default");
});

test("the model is told the theme in seven lines with both appearances", () => {
  const tokens = (bg) => ({
    "--qemo-bg": bg,
    "--qemo-font": "Inter",
    "--qemo-font-display": "Georgia",
    "--qemo-mono": "Menlo",
  });
  const text = engine.describeTheme({
    name: "Harbour",
    about: "Sea and rust",
    dark: true,
    light: tokens("#fff"),
    darkTokens: tokens("#000"),
    shape: { radius: "10px", borderWidth: "1px", shadow: "none" },
  });
  const lines = text.split("\n");
  assert.equal(lines.length, 7);
  assert.equal(lines[0], "Theme: Harbour (Sea and rust). The user's appearance is currently dark.");
  assert.ok(lines[1].startsWith("Light: --qemo-bg: #fff; --qemo-surface: ;"));
  assert.ok(lines[2].startsWith("Dark: --qemo-bg: #000;"));
  assert.ok(lines[2].endsWith("--qemo-danger: ;"));
  assert.equal(lines[3], "Text font (--qemo-font): Inter");
  assert.equal(lines[4], "Display font for titles and headings (--qemo-font-display): Georgia");
  assert.equal(lines[5], "Mono font (--qemo-mono): Menlo");
  assert.equal(
    lines[6],
    "Shape: corner radius 10px on inputs, cards and buttons (--qemo-radius), border width 1px in --qemo-border, shadow none (flat).",
  );
  const unknown = engine.describeTheme({
    dark: false,
    light: {},
    darkTokens: {},
    shape: { radius: "", borderWidth: "", shadow: "0 1px 2px red" },
  });
  assert.ok(unknown.startsWith("Theme: Default. The user's appearance is currently light.\n"));
  assert.ok(unknown.endsWith("shadow 0 1px 2px red."));
});

test("ids follow the back end's slug and every built-in has its files", () => {
  assert.equal(engine.customThemeId("My Theme!"), "custom-my-theme");
  assert.equal(engine.customThemeId("?!"), "custom-theme");
  const files = new Set(readdirSync("frontend/public/themes"));
  assert.equal(engine.BUILTIN_THEMES.length, 16);
  assert.equal(engine.BUILTIN_THEMES[0].id, engine.DEFAULT_THEME);
  for (const { id } of engine.BUILTIN_THEMES) {
    assert.ok(files.has(`${id}.css`), id);
    assert.ok(files.has(`${id}-swatch.svg`), id);
  }
});

// The sixteen built-in themes as they ship: each style sheet sets every host
// variable for light and the colours again for dark, with readable text in
// both, and each has a swatch in the swatch picture's form.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

const dir = join("frontend", "public", "themes");
const ids = [
  "doskel",
  "minimal",
  "enterprise",
  "fintech",
  "editorial",
  "sumi",
  "bauhaus",
  "acid",
  "bloom",
  "ostrel",
  "wave",
  "ninth",
  "brantel",
  "lumetto",
  "sage",
  "terracota",
];
const hostVariables = [
  "--bg",
  "--surface",
  "--surface-2",
  "--fg",
  "--muted",
  "--border",
  "--accent",
  "--accent-fg",
  "--danger",
  "--fire",
  "--fire-2",
  "--shadow",
  "--font",
  "--serif",
  "--mono",
  "--slot-radius",
];
const colours = hostVariables.slice(0, 11);

function variables(block) {
  const vars = {};
  for (const [, name, value] of block.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) vars[name] = value.trim();
  return vars;
}

function luminance(value) {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
  assert.ok(m, `a plain colour, not ${value}`);
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  const [r, g, b] = [0, 2, 4]
    .map((i) => parseInt(h.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

for (const id of ids) {
  test(`built-in theme ${id}`, () => {
    const css = readFileSync(join(dir, `${id}.css`), "utf8");
    const selector = `html[data-theme="${id}"]`;
    const light = variables(css.slice(css.indexOf(`${selector} {`), css.indexOf("}")));
    const darkAt = css.indexOf("@media (prefers-color-scheme: dark)");
    assert.ok(darkAt > 0, "a dark rule");
    const dark = { ...light, ...variables(css.slice(darkAt, css.indexOf("}", darkAt))) };
    for (const name of hostVariables) assert.ok(light[name], `${name} in light`);
    for (const name of colours) assert.notEqual(dark[name], light[name], `${name} differs in dark`);
    assert.doesNotMatch(css, /@import|https?:/, "no outside fonts or pictures");
    for (const set of [light, dark]) {
      assert.ok(contrast(set["--fg"], set["--bg"]) >= 7, `${id}: text on the canvas`);
      assert.ok(contrast(set["--fg"], set["--surface"]) >= 7, `${id}: text on panels`);
      assert.ok(contrast(set["--muted"], set["--surface"]) >= 4.5, `${id}: muted text`);
      assert.ok(contrast(set["--accent-fg"], set["--accent"]) >= 4.5, `${id}: text on the accent`);
    }
    for (const [, picture] of css.matchAll(/url\("([^"]+)"\)/g)) assert.ok(existsSync(join(dir, picture)), picture);

    const swatch = readFileSync(join(dir, `${id}-swatch.svg`), "utf8");
    assert.match(swatch, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 84 36" width="84" height="36">/);
    assert.equal(
      [...swatch.matchAll(/<rect x="\d+" y="(0|18)" width="12" height="18" fill="#[0-9a-f]+"\/>/g)].length,
      14,
    );
    assert.ok(swatch.includes(`stroke="${light["--border"]}"`), "outlined in the light border colour");
  });
}

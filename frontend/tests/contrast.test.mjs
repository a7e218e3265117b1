// The kit's colours in the built style sheet: every pair of text and
// background that the kit draws reaches WCAG AA (4.5:1 for body text), in
// the light set and in the dark set. The variable names are those the
// themes set.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const out = mkdtempSync(join(tmpdir(), "doskel-css-"));
execFileSync("node", ["frontend/build.mjs", out]);
const css = readFileSync(join(out, "app.css"), "utf8");

// The custom properties of the first `:root` block inside `text`.
function rootVariables(text) {
  const block = /:root\s*\{([^}]*)\}/.exec(text);
  assert.ok(block, "a :root block");
  const vars = {};
  for (const [, name, value] of block[1].matchAll(/(--[\w-]+)\s*:\s*([^;]+)/g)) vars[name] = value.trim();
  return vars;
}

const light = rootVariables(css);
const darkBlock = /@media\s*\(prefers-color-scheme:\s*dark\)\s*\{(\s*:root\s*\{[^}]*\})/.exec(css);
const dark = { ...light, ...rootVariables(darkBlock?.[1] ?? "") };

function hex(value) {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
  assert.ok(m, `a plain colour, not ${value}`);
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
}

function luminance(value) {
  const [r, g, b] = hex(value).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

// Text colour on background colour, as the kit draws them.
const PAIRS = [
  ["--fg", "--bg"], // the page, the conversation, the rows
  ["--fg", "--surface"], // cards, dialogs, menus, the message box
  ["--fg", "--surface-2"],
  ["--muted", "--bg"], // hints, placeholders, section titles
  ["--muted", "--surface"], // the status line
  ["--muted", "--surface-2"],
  ["--accent-fg", "--accent"], // primary buttons, the chosen menu item
  ["--accent", "--surface"], // chosen stars, the accent on cards
  ["--danger", "--surface"], // error lines, the delete buttons
  ["--danger", "--bg"],
  ["--danger-fg", "--danger"], // the confirming button of a warning
  ["--bg", "--fg"], // the toast
];

test("the light and the dark set name the themes' variables", () => {
  for (const name of [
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
  ]) {
    assert.ok(name in light, `${name} in the light set`);
  }
  for (const name of [
    "--bg",
    "--surface",
    "--surface-2",
    "--fg",
    "--muted",
    "--border",
    "--accent",
    "--accent-fg",
    "--danger",
  ]) {
    assert.notEqual(dark[name], light[name], `${name} differs in the dark set`);
  }
  assert.match(light["--font"], /^system-ui, -apple-system/);
});

for (const [name, set] of [
  ["light", light],
  ["dark", dark],
]) {
  test(`every text colour of the ${name} set reaches WCAG AA on its background`, () => {
    const failing = PAIRS.map(([fg, bg]) => [fg, bg, contrast(set[fg], set[bg])]).filter(([, , ratio]) => ratio < 4.5);
    assert.deepEqual(
      failing.map(([fg, bg, ratio]) => `${fg} on ${bg}: ${ratio.toFixed(2)}`),
      [],
    );
  });
}

test("the contrast formula gives the known ratios", () => {
  assert.equal(contrast("#000000", "#ffffff").toFixed(1), "21.0");
  assert.equal(contrast("#777777", "#ffffff").toFixed(2), "4.48");
});

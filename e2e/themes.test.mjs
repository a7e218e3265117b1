// Themes in the real window: a theme from the assistant switches the main
// window and every hosted page, unsafe themes never become CSS, the
// appearance reaches the pages and the desktop widgets, deleting the theme in
// use brings back the default, and every built-in theme loads with its swatch.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

const BUILTINS = [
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
const ART = ["sumi", "bloom", "wave", "ninth", "terracota"];

const light = {
  bg: "#f0f4f8",
  surface: "#ffffff",
  surface_2: "#e4ebf2",
  fg: "#0b1d2e",
  muted: "#4a5d70",
  border: "#c9d5e1",
  accent: "#0a6e8a",
  accent_fg: "#ffffff",
  danger: "#b42318",
};
const dark = {
  bg: "#0b1620",
  surface: "#122230",
  surface_2: "#1a2e40",
  fg: "#e6eef5",
  muted: "#9fb2c4",
  border: "#27425a",
  accent: "#4cc3e0",
  accent_fg: "#04141a",
  danger: "#f97066",
};
// A theme as the create_theme tool sends it: normalised, without its id.
const harbour = {
  name: "Harbour Night!",
  about: "Sea blues.",
  light,
  dark,
  font: 'Avenir, "Noto Sans", sans-serif',
  display_font: "Georgia, serif",
  mono_font: "ui-monospace, monospace",
  radius: 4,
  shadow: "none",
  logo: null,
  logo_opacity: 0.9,
};

let app;
before(async () => {
  app = await startApp({ scheme: "light" });
});
after(() => app?.close());

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
// Typed into the message box; a click first takes the keyboard back from
// any frame that had it.
const typeLine = async (text) => {
  await click("textarea[name=line]");
  await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: text + ENTER });
};
const emit = async (name, payload) =>
  assert.deepEqual(await app.invoke("automation_emit", { name, payload }), { ok: true, value: null });
const hostVar = (name) =>
  app.run(`return getComputedStyle(document.documentElement).getPropertyValue(args[0]).trim();`, name);

async function inFrame(selector, body, ...args) {
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: selector }) });
  try {
    return await app.run(body, ...args);
  } finally {
    await app.post("/frame", { id: null });
  }
}

// The last "theme" message a frame received and the tokens its page shows,
// once the message carries `bg` as the page's background.
const frameTheme = (selector, bg) =>
  inFrame(
    selector,
    `for (let i = 0; i < 250 && window.themes.at(-1)?.tokens["--qemo-bg"] !== args[0]; i++)
       await new Promise((r) => setTimeout(r, 20));
     const style = getComputedStyle(document.documentElement);
     const shown = Object.fromEntries(["--qemo-bg", "--qemo-accent", "--qemo-font", "--qemo-font-display"]
       .map((name) => [name, style.getPropertyValue(name).trim()]));
     return { last: window.themes.at(-1), shown };`,
    bg,
  );

const FRAMES = ["#frame-1-0", "#frame-1-1"];

test("a theme from the assistant switches the main window and every frame", async () => {
  const listening = `<script>window.themes = []; addEventListener("message", (e) => {
    if (e.data && e.data.__brisel === "theme") themes.push(e.data); });</script><p>page</p>`;
  for (const window of [0, 1]) {
    const answer = await app.invoke("automation_register_page", { owner: 1, html: listening });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await app.run(
      `window.doskelHostFrame(args[0]);
       const frame = document.getElementById("frame-1-" + args[0].window);
       await new Promise((r) => (frame.onload = r));`,
      { task: 1, window, id: answer.value, title: `W${window}`, app: null },
    );
  }

  await emit("agent://theme", harbour);
  await app.waitFor(`return document.documentElement.dataset.theme === "custom-harbour-night";`);
  assert.equal(await hostVar("--bg"), light.bg);
  assert.equal(await hostVar("--font"), harbour.font);
  assert.match(await app.run(`return document.querySelector(".toast")?.textContent ?? "";`), /Harbour Night!/);
  for (const frame of FRAMES) {
    const { last, shown } = await frameTheme(frame, light.bg);
    assert.equal(last.dark, false);
    assert.deepEqual(shown, {
      "--qemo-bg": light.bg,
      "--qemo-accent": light.accent,
      "--qemo-font": harbour.font,
      "--qemo-font-display": harbour.display_font,
    });
    assert.equal(last.tokens["--qemo-success"], "#15803d");
  }

  // Dark pushes `dark` and the dark palette to the frames and to the desktop widgets.
  await app.run(`window.doskelQuietCalls.length = 0; window.qemoThemes.setMode("dark");`);
  for (const frame of FRAMES) {
    const { last, shown } = await frameTheme(frame, dark.bg);
    assert.equal(last.dark, true);
    assert.equal(shown["--qemo-accent"], dark.accent);
  }
  const quiet = await app.run(`return window.doskelQuietCalls;`);
  const widget = quiet.find((c) => c.name === "desktop_widget_theme");
  assert.equal(widget.args.theme.dark, true);
  assert.equal(widget.args.theme.tokens["--qemo-bg"], dark.bg);
  assert.equal(widget.args.theme.labels.pin, "Keep on top");
  assert.equal(widget.args.theme.labels.failed, "This widget could not start.");
  assert.deepEqual(quiet.find((c) => c.name === "set_tray_labels").args, { show: "Show Doskel", quit: "Quit" });
  await app.run(`window.qemoThemes.setMode("system");`);

  // Deleting the theme in use from the picker brings back the default everywhere.
  await typeLine("/theme");
  await app.waitFor(`return !!document.querySelector(".theme-card .theme-list button[name=delete]");`);
  await click(".theme-card .theme-list button[name=delete]");
  await app.waitFor(`return document.documentElement.dataset.theme === "doskel" &&
    !document.querySelector(".theme-card .theme-list");`);
  const doskelBg = await hostVar("--bg");
  for (const frame of FRAMES) assert.equal((await frameTheme(frame, doskelBg)).shown["--qemo-bg"], doskelBg);
  await app.run(`document.querySelector(".theme-card .card-close").click();`);
});

test("every built-in theme loads with its swatch and its corner picture", async () => {
  for (const id of BUILTINS) {
    const css = readFileSync(join("frontend", "public", "themes", `${id}.css`), "utf8");
    const bg = css.match(/--bg:\s*(#[0-9a-f]+);/)[1];
    await app.run(`window.qemoThemes.set(args[0]);`, id);
    await app.waitFor(
      `return getComputedStyle(document.documentElement).getPropertyValue("--bg").trim() === ${JSON.stringify(bg)};`,
    );
    const art = await app.run(`return getComputedStyle(document.body, "::after").backgroundImage;`);
    if (ART.includes(id)) assert.match(art, new RegExp(`themes/${id}-art\\.svg`), id);
    else assert.equal(art, "none", id);
  }
  const pictures = [...BUILTINS.map((id) => `themes/${id}-swatch.svg`), ...ART.map((id) => `themes/${id}-art.svg`)];
  const sizes = await app.run(
    `return Promise.all(args[0].map((src) => new Promise((done) => {
       const image = new Image();
       image.onload = () => done([src, image.naturalWidth > 0]);
       image.onerror = () => done([src, false]);
       image.src = src;
     })));`,
    pictures,
  );
  assert.deepEqual(
    sizes,
    pictures.map((src) => [src, true]),
  );

  // The picker draws each built-in with its swatch.
  await typeLine("/theme");
  await app.waitFor(`const images = [...document.querySelectorAll(".theme-card .theme-grid img.theme-swatch")];
    return images.length === 16 && images.every((i) => i.complete && i.naturalWidth === 84);`);
  await app.run(`document.querySelector(".theme-card .card-close").click();`);
});

test("themes that are unsafe to turn into CSS are dropped", async () => {
  const good = { ...harbour, id: "custom-good", name: "Good" };
  // From the assistant: a font that could close the rule is never applied;
  // the next, safe theme shows the first was handled and dropped.
  await emit("agent://theme", { ...harbour, name: "Braces", font: "x} body { display: none" });
  await emit("agent://theme", { ...harbour, name: "After" });
  await app.waitFor(`return document.documentElement.dataset.theme === "custom-after";`);
  assert.deepEqual(await app.run(`return window.qemoThemes.customs().map((t) => t.id);`), ["custom-after"]);

  // From this window's copy: an id off the pattern or a font with "{" is
  // left out when the window starts, and the theme in use falls back. (Last:
  // a reloaded page gets no second session.)
  await app.run(
    `localStorage.setItem("brisel-custom-themes", JSON.stringify(args[0]));
     localStorage.setItem("brisel-theme", "custom-font");
     window.beforeReload = true;
     setTimeout(() => location.reload(), 0);`,
    [good, { ...good, id: "custom-Bad id" }, { ...good, id: "custom-font", font: "a{b}" }],
  );
  await app.waitFor("return !window.beforeReload && typeof window.qemoThemes === 'object';", 30000);
  assert.deepEqual(await app.run(`return window.qemoThemes.customs().map((t) => t.id);`), ["custom-good"]);
  assert.equal(await app.run(`return window.qemoThemes.current();`), "doskel");
  assert.equal(await app.run(`return document.documentElement.dataset.theme;`), "doskel");
});

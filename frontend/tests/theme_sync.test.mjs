// The theme reaching everything that shows it: every change goes to the
// frames, the desktop widgets and the tray; a theme from the assistant is
// kept and used; the sign-in refresh takes the library's list.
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
const { createThemeSync } = await bundle("frontend/src/lib/theme_sync.ts");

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
const theme = (changes = {}) => ({
  name: "My Theme!",
  about: "",
  light: palette,
  dark: palette,
  font: "Inter",
  display_font: "Inter",
  mono_font: "monospace",
  radius: 12,
  shadow: "soft",
  logo: null,
  logo_opacity: 0.9,
  ...changes,
});

function setup(commands = {}) {
  const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", { url: "https://localhost/" });
  const store = createThemeStore(dom.window.localStorage, dom.window.document, () => false);
  const calls = [];
  let framePushes = 0;
  const said = [];
  const sync = createThemeSync({
    store,
    doc: dom.window.document,
    commands,
    callQuietly: (name, args) => calls.push([name, args]),
    sendToFrames: () => framePushes++,
    labels: () => ({ open: "Open in Doskel" }),
    trayLabels: () => ({ show: "Show Doskel", quit: "Quit" }),
    say: (name) => said.push(name),
  });
  return { store, sync, calls, said, pushes: () => framePushes };
}

test("a change reaches the frames, the desktop widgets and the tray", () => {
  const { store, calls, pushes } = setup();
  store.setMode("dark");
  assert.equal(pushes(), 1);
  assert.deepEqual(
    calls.map(([name]) => name),
    ["desktop_widget_theme", "set_tray_labels"],
  );
  assert.equal(calls[0][1].theme.dark, true);
  assert.equal(typeof calls[0][1].theme.tokens, "object");
  assert.deepEqual(calls[0][1].theme.labels, { open: "Open in Doskel" });
  assert.deepEqual(calls[1][1], { show: "Show Doskel", quit: "Quit" });
});

test("a theme from the assistant is kept under its slug and used; an unsafe one is not", () => {
  const { store, sync, said } = setup();
  sync.received(theme());
  assert.equal(store.current(), "custom-my-theme");
  assert.deepEqual(said, ["My Theme!"]);
  sync.received(theme({ name: "Evil", font: "x{}" }));
  assert.equal(store.current(), "custom-my-theme");
  assert.deepEqual(said, ["My Theme!"]);
  const lines = sync.description().split("\n");
  assert.equal(lines.length, 7);
  assert.equal(lines[0], "Theme: My Theme!. The user's appearance is currently light.");
});

test("the sign-in refresh takes the library's list once per account and keeps the copy when offline", async () => {
  const asked = [];
  let offline = true;
  const commands = {
    get_custom_themes: async ({ local }) => {
      asked.push(local.length);
      if (offline) throw new Error("offline");
      return [];
    },
    public_themes: async () => [],
    public_theme: async () => null,
  };
  const { store, sync } = setup(commands);
  sync.received(theme());
  await sync.refresh("u1");
  assert.equal(store.current(), "custom-my-theme", "the copy stays while offline");
  offline = false;
  await sync.refresh("u1");
  await sync.refresh("u1");
  assert.deepEqual(asked, [1, 1]);
  assert.equal(store.current(), "doskel", "gone from the library, the default comes back");
});

// The "/theme" line command: switching by id and deleting an own theme by
// name, which brings back the default when it was in use.
import {build} from "esbuild";
import {JSDOM} from "jsdom";
import assert from "node:assert/strict";
import {test} from "node:test";

const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", {url: "https://localhost/"});
Object.assign(globalThis, {window: dom.window, document: dom.window.document});
const bundle = async (entry) => import(
    "data:text/javascript," +
    encodeURIComponent(
        (await build({
          entryPoints: [entry],
          bundle: true,
          format: "esm",
          write: false,
          jsx: "automatic",
          jsxImportSource: "preact",
        }))
            .outputFiles[0]
            .text,
        ));
const {createThemeStore} = await bundle("frontend/src/lib/theme_store.ts");
const {runThemeCommand} = await bundle("frontend/src/settings/theme_card.tsx");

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

test("switching by id and deleting an own theme by name", async () => {
  const store = createThemeStore(dom.window.localStorage, dom.window.document, () => false);
  const deleted = [];
  const commands = {
    delete_custom_theme: async ({id}) => {
      deleted.push(id);
      return [];
    },
  };
  runThemeCommand("sumi", commands, store);
  assert.equal(store.current(), "sumi");
  store.addCustom({
    id: "custom-my-theme",
    name: "My Theme",
    light: palette,
    dark: palette,
    font: "Inter",
    display_font: "Inter",
    mono_font: "monospace",
    radius: 12,
    shadow: "soft",
  });
  assert.equal(store.current(), "custom-my-theme");
  runThemeCommand("delete my theme", commands, store);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(deleted, ["custom-my-theme"]);
  assert.equal(store.current(), "doskel");
});

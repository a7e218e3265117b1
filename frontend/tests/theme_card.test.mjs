// The "/theme" line command: switching by id and deleting an own theme by
// name, which brings back the default when it was in use.
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import assert from "node:assert/strict";
import { test } from "node:test";

const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", { url: "https://localhost/" });
Object.assign(globalThis, { window: dom.window, document: dom.window.document });
const bundle = async (entry) =>
  import(
    "data:text/javascript," +
      encodeURIComponent(
        (
          await build({
            entryPoints: [entry],
            bundle: true,
            format: "esm",
            write: false,
            jsx: "automatic",
            jsxImportSource: "preact",
          })
        ).outputFiles[0].text,
      )
  );
const { createThemeStore } = await bundle("frontend/src/lib/theme_store.ts");
const { runThemeCommand } = await bundle("frontend/src/settings/theme_card.tsx");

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
    delete_custom_theme: async ({ id }) => {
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

// The kit looks at the elements' classes.
for (const name of [
  "HTMLElement",
  "HTMLButtonElement",
  "HTMLInputElement",
  "HTMLSelectElement",
  "Element",
  "Node",
  "KeyboardEvent",
  "getComputedStyle",
])
  globalThis[name] ??= name === "getComputedStyle" ? dom.window.getComputedStyle.bind(dom.window) : dom.window[name];

// The picker and the status view from one bundle, so that they share the
// status the picker reads.
const picker = await import(
  "data:text/javascript," +
    encodeURIComponent(
      (
        await build({
          stdin: {
            contents:
              'export {runThemeCommand} from "./theme_card"; export {applyStatus} from "../lib/status"; export {createThemeStore} from "../lib/theme_store";',
            resolveDir: "frontend/src/settings",
            loader: "ts",
          },
          bundle: true,
          format: "esm",
          write: false,
          jsx: "automatic",
          jsxImportSource: "preact",
        })
      ).outputFiles[0].text,
    )
);

// Past preact's effects, which run on a timer where there are no frames.
const settle = () => new Promise((r) => setTimeout(r, 120));
const own = (changes = {}) => ({
  id: "custom-mine",
  name: "Mine",
  light: palette,
  dark: palette,
  font: "Inter",
  display_font: "Inter",
  mono_font: "monospace",
  radius: 12,
  shadow: "soft",
  ...changes,
});

test("the picker asks for the public themes when it opens, shares own themes on a server and takes a public one", async () => {
  dom.window.localStorage.clear();
  const store = picker.createThemeStore(dom.window.localStorage, dom.window.document, () => false);
  store.replaceCustoms([own()]);
  const calls = [];
  let shared = false;
  const sunset = { ...own({ id: "public-sunset", name: "Sunset" }), owner_name: "Ana", logo_rev: 2 };
  const commands = {
    public_themes: async () => {
      calls.push("public_themes");
      return [sunset];
    },
    set_custom_theme_public: async (args) => {
      calls.push(["set_custom_theme_public", args]);
      shared = args.public;
      return [own(shared ? { public: true } : {})];
    },
    public_theme: async ({ id }) => {
      calls.push(["public_theme", id]);
      return { ...sunset, logo: "data:image/png;base64,iVBORw0KGgo=" };
    },
  };
  const card = () => dom.window.document.querySelector(".theme-card");
  const button = (name) => card().querySelector(`button[name=${name}]`);

  // A local library: nothing to share, no public list to show.
  picker.applyStatus({ storage: "local", language: "en" });
  picker.runThemeCommand("", commands, store);
  await settle();
  assert.equal(button("publish"), null);
  assert.equal(card().querySelector("[data-theme-id=public-sunset]"), null);

  picker.applyStatus({ storage: "api", language: "en" });
  picker.runThemeCommand("", commands, store);
  await settle();
  assert.deepEqual(calls, ["public_themes", "public_themes"], "fetched afresh on each opening");
  assert.equal(card().querySelector("[data-theme-id=public-sunset]").textContent, "Sunset \u00b7 Ana");

  button("publish").click();
  await settle();
  assert.deepEqual(calls.slice(2), [["set_custom_theme_public", { id: "custom-mine", public: true }], "public_themes"]);
  assert.equal(button("unpublish").textContent, "Unpublish");
  button("unpublish").click();
  await settle();
  assert.deepEqual(calls[4], ["set_custom_theme_public", { id: "custom-mine", public: false }]);
  assert.equal(button("publish").textContent, "Make public");

  // Taken from the gallery: its logo is fetched once it is in use.
  card().querySelector("[data-theme-id=public-sunset]").click();
  await settle();
  assert.equal(store.current(), "public-sunset");
  assert.deepEqual(calls.at(-1), ["public_theme", "public-sunset"]);
  assert.equal(store.publicLogoWanted(), null);
});

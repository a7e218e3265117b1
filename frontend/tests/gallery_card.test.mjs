// The gallery window in jsdom over a scripted back end: "Nobody has made an
// app public yet." when the server has no public app, stars only where the
// server takes ratings, the search asked once typing pauses, someone else's
// app copied through open_public_app and the person's own opened from the
// library; the export tells that it fetches and where it wrote.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, sleep, until } from "./support/dom.mjs";

const bundle = await bundleForPage(`
  import { openGalleryCard } from "./frontend/src/cards/gallery/gallery_card";
  import { exportGallery } from "./frontend/src/cards/gallery/gallery_export";
  import { commandsOver } from "./frontend/src/lib/api";
  window.gallery = { openGalleryCard, exportGallery, commandsOver };
`);

function page(answers) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const calls = [];
  const commands = window.gallery.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    const answer = { terms_state: null, ...answers }[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    return typeof answer === "function" ? answer(args) : answer;
  });
  const $ = (css) => window.document.querySelector(css);
  const $$ = (css) => [...window.document.querySelectorAll(css)];
  return { window, commands, calls, $, $$ };
}

const app = (id, over = {}) => ({
  owner: "u2",
  owner_name: "Bo",
  mine: false,
  id,
  title: `App ${id}`,
  prompt: `make app ${id}`,
  updated: 1,
  created_at: 1,
  rating: 4,
  ratings: 2,
  thumb_rev: null,
  thumb: null,
  category: null,
  design_system: null,
  description: null,
  ...over,
});
const listing = (apps, over = {}) => ({
  apps,
  next: null,
  total: apps.length,
  all: apps.length,
  mine: 0,
  designs: [],
  ratings: true,
  can_report: true,
  ...over,
});

test("a server without public apps says so", async () => {
  const p = page({ list_public_apps: listing([], { all: 0 }) });
  p.window.gallery.openGalleryCard(p.commands);
  await until(() => p.$(".gallery-nobody"));
  assert.equal(p.$(".gallery-nobody").textContent, "Nobody has made an app public yet.");
  assert.equal(p.$(".gallery-grid"), null);
});

test("stars only where ratings are taken; the search is asked once typing pauses", async () => {
  const queries = [];
  const p = page({
    list_public_apps: ({ query }) => {
      queries.push(JSON.parse(JSON.stringify(query)));
      return listing(query.q ? [app(2)] : [app(1), app(2), app(3)], { ratings: false });
    },
  });
  p.window.gallery.openGalleryCard(p.commands);
  await until(() => p.$$(".gallery-tile").length === 3);
  assert.equal(p.$(".gallery-stars"), null);
  assert.deepEqual(queries[0], { limit: 40, cursor: null, q: "", sort: "" });

  const search = p.$("input[name=gallery_search]");
  for (const typed of ["t", "ti", " tide "]) {
    search.value = typed;
    search.dispatchEvent(new p.window.Event("input", { bubbles: true }));
    await sleep(100);
  }
  assert.equal(queries.length, 1, "nothing is asked while the keys come");
  await until(() => p.$$(".gallery-tile").length === 1);
  assert.deepEqual(
    queries.map((q) => q.q),
    ["", "tide"],
  );
});

test("someone else's app is copied, the person's own opens from the library", async () => {
  const mine = app(5, { owner: "u1", mine: true, title: "Mine" });
  for (const [shown, expected] of [
    [
      app(7),
      {
        name: "open_public_app",
        args: { task: 1, owner: "u2", id: 7, prompt: "make app 7", by: "Bo", thumb: null },
      },
    ],
    [mine, { name: "open_from_cache", args: { task: 1, id: 5 } }],
  ]) {
    const p = page({
      list_public_apps: listing([shown]),
      open_public_app: { title: "App 7", prompt: "make app 7", path: "" },
      open_from_cache: null,
    });
    p.window.gallery.openGalleryCard(p.commands);
    await until(() => p.$(".gallery-tile"));
    assert.ok(p.$(".gallery-stars"));
    p.$(".gallery-tile").click();
    await until(() => !p.$(".gallery-card"));
    assert.deepEqual(p.calls.at(-1), expected);
  }
});

test("the export says it fetches, then how many apps went where", async () => {
  const toasts = (p) => p.$(".toast")?.textContent ?? null;
  let finish;
  const p = page({ export_gallery_zip: () => new Promise((done) => (finish = done)) });
  const running = p.window.gallery.exportGallery(p.commands);
  await settle();
  assert.equal(toasts(p), "Fetching the gallery's public apps\u2026");
  finish({ path: "/tmp/Doskel gallery.zip", n: 3 });
  await running;
  assert.equal(toasts(p), "Exported the gallery's 3 apps to /tmp/Doskel gallery.zip");
});

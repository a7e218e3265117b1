// The library window over a fake back end: pictures only for tiles in view,
// at most 12 ids a call, kept per revision, and one call for all pictures
// when revisions cannot be read; pages of 60 with repeated apps dropped and
// the search sent trimmed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, importBundled, settle, until } from "./support/dom.mjs";

const { LibraryPictures } = await importBundled("frontend/src/cards/library/library_pictures.ts");
const { commandsOver } = await importBundled("frontend/src/lib/api.ts");

function backEnd(answers) {
  const calls = [];
  const commands = commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    if (answer instanceof Error) throw answer;
    return typeof answer === "function" ? answer(args) : answer;
  });
  return { calls, commands };
}

const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
const revsOf = (ids, rev = "r1") => Object.fromEntries(ids.map((id) => [String(id), rev]));
const picturesFor = (args) =>
  Object.fromEntries((args.ids ?? []).map((id) => [String(id), `data:image/jpeg;base64,${id}`]));

test("pictures come for tiles in view, twelve ids at most per call, and again only for a new revision", async () => {
  const cache = new Map();
  const shown = new Map();
  const withRevs = range(1, 30);
  const first = backEnd({ app_thumb_revs: revsOf(withRevs), app_thumbs: picturesFor });
  const loader = new LibraryPictures(first.commands, (id, url) => shown.set(id, url), cache);
  // Apps 31 and 32 have no picture: they are never asked for.
  await loader.inView([...range(1, 26), 31, 32]);
  const asked = first.calls.filter((c) => c.name === "app_thumbs");
  assert.deepEqual(
    asked.map((c) => c.args.ids.length),
    [12, 12, 2],
  );
  assert.deepEqual(
    asked.flatMap((c) => c.args.ids),
    range(1, 26),
  );
  assert.equal(shown.get(26), "data:image/jpeg;base64,26");
  await loader.inView(range(1, 12));
  assert.equal(first.calls.filter((c) => c.name === "app_thumbs").length, 3, "a tile seen before is not asked again");

  // The next opening keeps the pictures; only the one whose revision changed is fetched.
  const second = backEnd({ app_thumb_revs: { ...revsOf(withRevs), 5: "r2" }, app_thumbs: picturesFor });
  const again = new LibraryPictures(second.commands, () => {}, cache);
  await again.inView(range(1, 26));
  assert.deepEqual(
    second.calls.filter((c) => c.name === "app_thumbs").map((c) => c.args.ids),
    [[5]],
  );
});

test("without revisions every picture comes in one call without ids", async () => {
  const shown = new Map();
  const { calls, commands } = backEnd({
    app_thumb_revs: new Error("no revisions here"),
    app_thumbs: { 1: "data:image/jpeg;base64,1", 2: "data:image/jpeg;base64,2" },
  });
  const loader = new LibraryPictures(commands, (id, url) => shown.set(id, url), new Map());
  await loader.inView([1, 2, 3]);
  await loader.inView([4]);
  const asked = calls.filter((c) => c.name === "app_thumbs");
  assert.equal(asked.length, 1);
  assert.equal(asked[0].args.ids, undefined);
  assert.equal(shown.size, 2);
});

const app = (id) => ({
  id,
  title: `App ${id}`,
  prompt: "r",
  use_count: 0,
  created_at: 0,
  last_used_at: 0,
  language: null,
  public: false,
  downloaded: false,
  category: null,
  design_system: null,
  completed: false,
});

test("the window pages by next, drops repeated apps and sends the search trimmed", async () => {
  const bundle = await bundleForPage(`
    import { openLibraryCard } from "./frontend/src/cards/library/library_card";
    import { commandsOver } from "./frontend/src/lib/api";
    window.library = { openLibraryCard, commandsOver };
  `);
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const pages = [];
  const calls = [];
  const commands = window.library.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    if (name === "list_categories") return ["games", "other"];
    if (name === "app_thumb_revs") return {};
    if (name === "list_apps_page") {
      pages.push(args.query);
      const { offset = 0, q = "" } = args.query;
      if (q) return { apps: [app(7)], next: null, total: 1, all: 100 };
      // The second page repeats the last app of the first.
      if (offset === 0) return { apps: range(1, 60).map(app), next: 60, total: 100, all: 100 };
      return { apps: range(60, 100).map(app), next: null, total: 100, all: 100 };
    }
    throw new Error(`unexpected ${name}`);
  });
  await window.library.openLibraryCard(commands);
  const tiles = () => window.document.querySelectorAll(".library-tile");
  await until(() => tiles().length === 100);
  await settle(50);
  assert.deepEqual(
    pages.map((q) => [q.limit, q.offset]),
    [
      [60, 0],
      [60, 60],
    ],
  );
  assert.equal(new Set([...tiles()].map((t) => t.dataset.app)).size, 100);

  const search = window.document.querySelector("input[name=library_search]");
  search.value = "  clock  ";
  search.dispatchEvent(new window.Event("input", { bubbles: true }));
  await until(() => pages.length === 3);
  assert.equal(pages[2].q, "clock");
  assert.equal(pages[2].offset, 0);
  await until(() => tiles().length === 1);
});

// The message box's earlier requests and the trash and library cards over a
// fake back end: what is suggested and stepped through, and that nothing is
// removed for good before the person confirmed, with Cancel focused.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, importBundled, settle, until } from "./support/dom.mjs";

const { historyList, suggestionsFor, APPS_ASKED, MAX_SUGGESTIONS } = await importBundled(
  "frontend/src/lib/request_suggestions.ts",
);

const app = (id, title, prompt) => ({
  id,
  title,
  prompt,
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

test("suggestions: beginnings first, then matches inside, then saved apps; never a command or the text itself", () => {
  const data = {
    prompts: ["a clock with alarms", "/model local", "make a clock", "a clock", "\\w a clock page", "a plant log"],
    apps: [app(1, "Clockwork", "gears that turn"), app(2, "Alarm clock", "a clock")],
  };
  const cases = [
    ["a clock", ["a clock with alarms", "make a clock"]],
    ["clock", ["a clock with alarms", "make a clock", "a clock", "gears that turn"]],
    ["A CL", ["a clock with alarms", "a clock", "make a clock"]],
    ["a", []],
    ["/mo", []],
    ["  \\w", []],
    ["nothing like it", []],
  ];
  for (const [typed, expected] of cases)
    assert.deepEqual(
      suggestionsFor(typed, data).map((s) => s.text),
      expected,
      typed,
    );
  assert.equal(suggestionsFor("clock", data, 2).length, 2);
  assert.equal(suggestionsFor("clockw", data)[0].label, "Clockwork");
});

test("suggestions: the first saved apps the library picks for a text offer what the whole list would", () => {
  // The library gives each request once; earlier requests that match the
  // text hide the apps made from them.
  const apps = Array.from({ length: 30 }, (_, i) => app(i, `Clock ${i}`, `a clock ${i}`));
  for (let matching = 0; matching <= MAX_SUGGESTIONS; matching++) {
    const prompts = Array.from({ length: matching }, (_, i) => `a clock ${i * 2}`);
    for (const typed of ["clock", "lock 1", "ck 2"]) {
      const whole = suggestionsFor(typed, { prompts, apps });
      const picked = apps.filter((a) => a.title.toLowerCase().includes(typed)).slice(0, APPS_ASKED);
      assert.deepEqual(suggestionsFor(typed, { prompts, apps: picked }), whole, `${matching} ${typed}`);
    }
  }
});

test("history: oldest first, each request once at its newest place, typed commands left out", () => {
  // The library answers newest first; this window's requests are oldest first.
  assert.deepEqual(historyList(["b", "/undo", "a"], ["a", "c"]), ["b", "a", "c"]);
  assert.deepEqual(historyList([], []), []);
});

async function page(answers) {
  const bundle = await bundleForPage(`
    import { openTrashCard } from "./frontend/src/cards/library/trash_card";
    import { openLibraryCard } from "./frontend/src/cards/library/library_card";
    import { commandsOver } from "./frontend/src/lib/api";
    window.cards = { openTrashCard, openLibraryCard, commandsOver };
  `);
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const calls = [];
  const commands = window.cards.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    return typeof answer === "function" ? answer(args) : answer;
  });
  const button = (name) => window.document.querySelector(`button[name=${name}]`);
  const dialogButton = (text) =>
    [...window.document.querySelectorAll(".dialog button")].find((b) => b.textContent === text);
  return { window, commands, calls, button, dialogButton };
}

test("the trash restores an item by its ids and empties only after confirming, Cancel focused", async () => {
  let trash = [
    {
      app_id: 7,
      version_id: 31,
      version: 3,
      title: "Plant log",
      prompt: "a plant log",
      deleted_at: 1700000000,
      versions: 0,
    },
    {
      app_id: 9,
      version_id: null,
      version: null,
      title: "Clock",
      prompt: "a clock",
      deleted_at: 1690000000,
      versions: 2,
    },
  ];
  const { window, commands, calls, button, dialogButton } = await page({
    deleted_apps: () => trash,
    restore_deleted_app: (args) => {
      trash = trash.filter((item) => item.app_id !== args.appId);
      return "Plant log";
    },
    purge_all_deleted_apps: () => {
      const n = trash.length;
      trash = [];
      return n;
    },
  });
  await window.cards.openTrashCard(commands);
  await until(() => window.document.querySelectorAll(".trash-item").length === 2);
  assert.match(window.document.querySelectorAll(".trash-meta")[1].textContent, /App with 2 versions/);

  window.document.querySelector("button[name=trash_restore]").click();
  await until(() => window.document.querySelectorAll(".trash-item").length === 1);
  assert.deepEqual(calls.find((c) => c.name === "restore_deleted_app").args, { appId: 7, versionId: 31 });

  button("empty_trash").click();
  await until(() => dialogButton("Cancel"));
  assert.equal(window.document.activeElement, dialogButton("Cancel"));
  dialogButton("Cancel").click();
  await settle();
  assert.equal(calls.filter((c) => c.name === "purge_all_deleted_apps").length, 0);

  button("empty_trash").click();
  await until(() => dialogButton("Empty trash"));
  dialogButton("Empty trash").click();
  await until(() => window.document.querySelector(".trash-empty"));
  assert.equal(calls.filter((c) => c.name === "purge_all_deleted_apps").length, 1);
  assert.equal(button("empty_trash").disabled, true);
});

test("a library tile is deleted for good only after confirming", async () => {
  const { window, commands, calls, dialogButton } = await page({
    list_categories: [],
    list_apps_page: { apps: [app(4, "Timer", "a timer"), app(5, "Clock", "a clock")], next: null, total: 2, all: 2 },
    app_thumb_revs: {},
    app_thumbs: {},
    delete_app: true,
  });
  await window.cards.openLibraryCard(commands);
  await until(() => window.document.querySelectorAll(".library-tile").length === 2);
  const deleteButton = () => window.document.querySelector("button[name=library_delete]");
  assert.equal(deleteButton().getAttribute("aria-label"), "Delete \u201cTimer\u201d for good");

  deleteButton().click();
  await until(() => dialogButton("Cancel"));
  assert.equal(window.document.activeElement, dialogButton("Cancel"));
  dialogButton("Cancel").click();
  await settle();
  assert.equal(calls.filter((c) => c.name === "delete_app").length, 0);

  deleteButton().click();
  await until(() => dialogButton("Delete for good"));
  dialogButton("Delete for good").click();
  await until(() => window.document.querySelectorAll(".library-tile").length === 1);
  assert.deepEqual(calls.find((c) => c.name === "delete_app").args, { id: 4 });
  assert.equal(window.document.querySelector(".library-tile").dataset.app, "5");
});

test("the versions panel compares and restores by row id, previews by number, and says when there is nothing to undo", async () => {
  const version = (id, n, current) => ({
    id,
    version: n,
    kind: n === 1 ? "created" : "refined",
    request: `step ${n}`,
    title: "Plant log",
    html_bytes: 2048,
    lines_added: 1,
    lines_removed: 1,
    provider: "local",
    model: "m1",
    restored_from: null,
    created_at: 1700000000,
    current,
  });
  const list = {
    app_id: 7,
    title: "Plant log",
    prompt: "step 1",
    versions: [version(32, 2, true), version(31, 1, false)],
  };
  const bundle = await bundleForPage(`
    import { openVersionsCard } from "./frontend/src/cards/app/versions_card";
    import { commandsOver } from "./frontend/src/lib/api";
    window.cards = { openVersionsCard, commandsOver };
  `);
  const { window } = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  window.eval(bundle);
  const calls = [];
  const answers = {
    app_versions: list,
    app_version_diff: (args) =>
      args.version === 31
        ? { version: 1, against: null, lines: [] }
        : {
            version: 2,
            against: 1,
            lines: [
              { tag: "-", text: "old", old: 1, new: null },
              { tag: "+", text: "new", old: null, new: 1 },
              { tag: "~", text: "9 unchanged lines", old: null, new: null },
            ],
          },
    app_version_preview: "page-id",
    app_version_restore: { title: "Plant log", prompt: "step 1", path: "" },
    app_step: null,
  };
  const commands = window.cards.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    const answer = answers[name];
    return typeof answer === "function" ? answer(args) : answer;
  });
  await window.cards.openVersionsCard(commands);
  await until(() => window.document.querySelectorAll(".diff tr").length === 3);
  assert.equal(window.document.querySelector(".diff-skip").textContent, "9 unchanged lines");
  assert.equal(window.document.querySelector("button[name=version_restore]").disabled, true);

  window.document.querySelector('.version-row[data-version="1"]').click();
  await until(() => /first version/.test(window.document.querySelector(".versions-note")?.textContent ?? ""));
  window.document.querySelector("button[name=versions_preview]").click();
  await until(() => window.document.querySelector(".versions-frame"));
  assert.equal(
    window.document.querySelector(".versions-frame").getAttribute("src"),
    "widget://page-id.localhost/page-id",
  );
  assert.equal(window.document.querySelector(".versions-frame").getAttribute("sandbox"), "allow-scripts");
  window.document.querySelector("button[name=version_restore]").click();
  await until(() => calls.some((c) => c.name === "app_version_restore"));
  await until(() => !window.document.querySelector(".card[aria-busy]"));

  window.document.querySelector("button[name=version_undo]").click();
  await until(() => window.document.querySelector(".toast"));
  assert.equal(window.document.querySelector(".toast").textContent, "There is nothing to undo.");
  const asked = (name) => calls.filter((c) => c.name === name).map((c) => c.args.version ?? c.args.delta);
  assert.deepEqual(asked("app_version_diff").slice(0, 2), [32, 31]);
  // After the restore the list is read again and its current version chosen.
  assert.deepEqual(asked("app_version_preview"), [1, 2]);
  assert.deepEqual(asked("app_version_restore"), [31]);
  assert.deepEqual(asked("app_step"), [-1]);
});

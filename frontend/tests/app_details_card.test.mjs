// The details card in jsdom over a scripted back end: a suggested name is
// only offered until Rename, a copy is opened on screen, "save to library"
// tells from `added` whether the app was new, and only web addresses among
// the citations become links, opened through open_link.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, until } from "./support/dom.mjs";

const entry = `
  import { openAppDetailsCard } from "./frontend/src/cards/app/app_details_card";
  import { commandsOver } from "./frontend/src/lib/api";
  window.details = { openAppDetailsCard, commandsOver };
`;
const bundle = await bundleForPage(entry);

async function page(answers) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const calls = [];
  const renamed = [];
  const commands = window.details.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const answer = answers[name];
    if (answer === undefined) throw `unexpected ${name}`;
    return typeof answer === "function" ? answer(args) : answer;
  });
  const screen = { kind: "widget", id: "page-1", title: "Budget" };
  const context = {
    commands,
    listen: () => () => {},
    task: () => 2,
    screen: () => screen,
    language: () => null,
    renamed: (task, title) => renamed.push([task, title]),
  };
  await window.details.openAppDetailsCard(context);
  await settle();
  const $ = (css) => window.document.querySelector(css);
  const click = async (css) => {
    $(css).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    await settle();
  };
  const type = async (css, text) => {
    $(css).value = text;
    $(css).dispatchEvent(new window.Event("input", { bubbles: true }));
    await settle();
  };
  return { window, calls, renamed, $, click, type };
}

const BASE = {
  app_citations: {
    title: "Budget",
    citations: [
      { title: "Prices", url: "https://example.org/prices", publisher: "Stats Office", published: "2024" },
      { title: "Script", url: "javascript:alert(1)" },
    ],
  },
  current_app_completed: false,
  list_categories: ["money", "other"],
};

test("a suggested name fills the field and Rename stores it", async () => {
  const p = await page({
    ...BASE,
    suggest_app_name: "Budget Tracker",
    rename_current_app: ({ title }) => title.trim(),
  });
  assert.equal(p.$("input[name=app_name]").value, "Budget");
  assert.equal(p.$("button[name=rename]").disabled, true);
  await p.click("button[name=suggest_name]");
  await until(() => p.$("input[name=app_name]").value === "Budget Tracker");
  assert.ok(!p.calls.some((c) => c.name === "rename_current_app"), "a suggestion is not stored by itself");
  await p.click("button[name=rename]");
  await until(() => p.renamed.length === 1);
  assert.deepEqual(p.renamed, [[2, "Budget Tracker"]]);
  assert.equal(p.$(".card-header h2").textContent, "About \u201cBudget Tracker\u201d");
});

test("only web addresses among the citations are links, opened through open_link", async () => {
  const p = await page({ ...BASE, open_link: null });
  const items = [...p.window.document.querySelectorAll(".app-reference")];
  assert.equal(items.length, 2);
  assert.match(items[0].textContent, /Prices.*Stats Office, 2024/);
  assert.equal(items[1].querySelector("a, button"), null);
  assert.equal(p.window.document.querySelectorAll("a").length, 0);
  await p.click(".app-reference-open");
  assert.deepEqual(p.calls.at(-1), { name: "open_link", args: { url: "https://example.org/prices" } });
});

test("a copy opens on screen and saving tells whether the app was new", async () => {
  let added = true;
  const p = await page({
    ...BASE,
    duplicate_current_app: ({ title }) => ({ id: 41, title: title.trim() }),
    open_from_cache: { title: "Budget 2", prompt: "", path: "" },
    save_to_cache: () => ({ title: "Budget", added }),
  });
  await p.click("button[name=save_to_library]");
  await until(() => !!p.window.document.querySelector(".toast"));
  assert.equal(p.$(".toast").textContent, "\u201cBudget\u201d is saved in your library.");
  assert.deepEqual(p.calls.at(-1).args, { task: 2, screen: { kind: "widget", id: "page-1", title: "Budget" } });
  added = false;
  await p.click("button[name=save_to_library]");
  await until(() => p.$(".toast").textContent.includes("already"));
  assert.equal(p.$(".toast").textContent, "\u201cBudget\u201d was already in your library.");

  assert.equal(p.$("button[name=duplicate]").disabled, true);
  await p.type("input[name=copy_name]", " Budget 2 ");
  await p.click("button[name=duplicate]");
  await until(() => p.calls.some((c) => c.name === "open_from_cache"));
  assert.deepEqual(p.calls.find((c) => c.name === "open_from_cache").args, { task: 2, id: 41 });
  await until(() => !p.$(".app-details-card"));
});

test("a refusal shows in the card's error line", async () => {
  const p = await page({ ...BASE, rename_current_app: () => Promise.reject("The name cannot be empty.") });
  await p.type("input[name=app_name]", "<b>");
  await p.click("button[name=rename]");
  await until(() => !!p.$(".card-error"));
  assert.equal(p.$(".card-error").textContent, "The name cannot be empty.");
});

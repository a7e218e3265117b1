// The Layouts card in jsdom over a scripted back end: saving a drawing under
// a taken name asks over the card, Escape answers the question before it
// closes the card, and the choice is sent again; a row's tree is what "Use"
// compares against the drawing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle } from "./support/dom.mjs";

const entry = `
  import { render } from "preact";
  import { h } from "preact";
  import { openLayoutsCard } from "./frontend/src/cards/layouts/layouts_card";
  import { Caption } from "./frontend/src/kit/caption";
  import { commandsOver } from "./frontend/src/lib/api";
  import { dispatch } from "./frontend/src/answer/conversation_store";
  import { frontTask } from "./frontend/src/lib/front_task";
  import { refreshStatus } from "./frontend/src/lib/status";
  window.layouts = { openLayoutsCard, commandsOver, dispatch, frontTask, refreshStatus, showCaption: (el) => render(h(Caption, {}), el) };
`;
const bundle = await bundleForPage(entry);

const right = (sizes, children) => ({ split: "right", sizes, children });

// `turn`: the task in front has asked for something before ("done") or is
// working on it ("running"); without it the task is fresh.
async function page(answers, { turn = null } = {}) {
  const dom = new JSDOM("<!doctype html><body><div id='caption'></div></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const calls = [];
  const commands = window.layouts.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    return typeof answer === "function" ? answer(args) : answer;
  });
  window.layouts.showCaption(window.document.getElementById("caption"));
  if (answers.get_status) await window.layouts.refreshStatus(commands);
  if (turn) {
    window.layouts.dispatch({ kind: "send", request: "a clock", args: null });
    if (turn === "done") window.layouts.dispatch({ kind: "event", name: "agent://done", payload: { text: "Done." } });
  }
  await window.layouts.openLayoutsCard(commands);
  await settle();
  const $ = (css) => window.document.querySelector(css);
  const click = async (css) => {
    $(css).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    await settle();
  };
  const key = async (name) => {
    window.document.activeElement.dispatchEvent(new window.KeyboardEvent("keydown", { key: name, bubbles: true }));
    await settle();
  };
  const type = async (text) => {
    const input = $("input[name=layout_name]");
    input.value = text;
    input.dispatchEvent(new window.Event("input", { bubbles: true }));
    await settle();
  };
  return { window, calls, $, click, key, type };
}

const WORK = { name: "Work", windows: 2, saved: "May 1, 2026", tree: right([50, 50], [0, 1]) };

test("a taken name asks over the card; Escape cancels the question first, then Keep both saves again", async () => {
  const saves = [null, null, "Work 2"];
  const p = await page({
    layout_list: () => (saves.length ? [WORK] : [WORK, { ...WORK, name: "Work 2" }]),
    layout_save_design: () => saves.shift(),
  });
  assert.equal(p.$(".layouts-subline").textContent, "1 saved layout");
  assert.ok(p.$("button[name=save_drawing]").disabled, "one window cannot be saved");

  await p.click('.layout-row[data-name="Work"]');
  assert.equal(p.$(".layout-square .layout-pane").parentElement.parentElement.className, "layout-split across");
  await p.click("button[name=save_drawing]");
  assert.equal(p.$("input[name=layout_name]").value, "Work");
  await p.type("  ");
  assert.ok(p.$(".question button[name=confirm]").disabled, "an empty name is refused");
  await p.type("Work");
  await p.click(".question button[name=confirm]");
  assert.equal(p.$(".question h3").textContent, "A layout called \u201cWork\u201d already exists");
  assert.equal(p.window.document.activeElement.name, "replace");

  await p.key("Escape");
  assert.equal(p.$(".question"), null);
  assert.ok(p.$(".layouts-card"), "the card stays open");
  assert.deepEqual(
    p.calls.filter((c) => c.name === "layout_save_design").map((c) => c.args.onConflict),
    ["ask"],
  );

  await p.click("button[name=save_drawing]");
  await p.click(".question button[name=confirm]");
  await p.click(".question button[name=keep_both]");
  assert.deepEqual(
    p.calls.filter((c) => c.name === "layout_save_design").map((c) => [c.args.name, c.args.onConflict, c.args.tree]),
    [
      ["Work", "ask", right([50, 50], [0, 1])],
      ["Work", "ask", right([50, 50], [0, 1])],
      ["Work", "keep_both", right([50, 50], [0, 1])],
    ],
  );
  assert.equal(p.$(".caption-text").textContent, "Saved the layout \u201cWork 2\u201d.");
  assert.equal(p.$('.layout-row[aria-selected="true"]').dataset.name, "Work 2");
  await p.key("Escape");
  assert.equal(p.$(".layouts-card"), null);
});

test("a failing list shows its error in the caption and opens no card", async () => {
  const p = await page({
    layout_list: () => {
      throw "This is not a Doskel layout file.";
    },
  });
  assert.equal(p.$(".layouts-card"), null);
  assert.equal(p.$(".caption").className, "caption caption-error");
  assert.equal(p.$(".caption-text").textContent, "This is not a Doskel layout file.");
});

test("Use makes way first: a new task with multitasking on, else unsaved windows ask, a busy task is refused, and a task that is not fresh gets a new conversation", async () => {
  const cases = [
    { name: "unsaved, cancelled", turn: "done", unsaved: true, answer: "cancel", opened: [] },
    {
      name: "unsaved, opened anyway",
      turn: "done",
      unsaved: true,
      answer: "open",
      opened: ["new_conversation", "layout_open"],
    },
    {
      name: "busy",
      turn: "running",
      unsaved: true,
      answer: null,
      opened: [],
      caption: "Still working. Press Esc first.",
    },
    { name: "saved screen", turn: "done", unsaved: false, answer: null, opened: ["new_conversation", "layout_open"] },
    { name: "fresh task", turn: null, unsaved: true, answer: "open", opened: ["layout_open"] },
    // The task in front stays as it is; a new task takes the layout, no question asked.
    {
      name: "multitasking",
      multitask: true,
      turn: "running",
      unsaved: true,
      answer: null,
      opened: ["layout_open"],
      task: 2,
    },
  ];
  for (const c of cases) {
    const p = await page(
      {
        layout_list: [WORK],
        get_status: { busy: c.turn === "running", language: "en", multitask: c.multitask === true },
        layout_unsaved_tiles: c.unsaved,
        new_conversation: null,
        layout_open: { prompt: "Open my saved layout \u201cWork\u201d" },
      },
      { turn: c.turn },
    );
    await p.click('.layout-row[data-name="Work"]');
    await p.click(".layouts-card button[name=use]");
    assert.equal(p.$(".layouts-card"), null, c.name);
    if (c.answer) {
      assert.equal(p.$(".question h3").textContent, "The windows on screen are not saved", c.name);
      await p.click(`.question button[name=${c.answer}]`);
    }
    assert.equal(p.$(".question"), null, c.name);
    const opening = p.calls.filter((call) => call.name === "new_conversation" || call.name.startsWith("layout_open"));
    assert.deepEqual(
      opening.map((call) => call.name),
      c.opened,
      c.name,
    );
    if (c.opened.length) assert.deepEqual(opening.at(-1).args, { task: c.task ?? 1, name: "Work" }, c.name);
    assert.equal(p.window.layouts.frontTask(), c.task ?? 1, c.name);
    if (c.caption) assert.equal(p.$(".caption-text").textContent, c.caption, c.name);
  }
});

// The main window's side of the prompts panel in jsdom: the button's
// answers with no app, an app without prompts and a late answer; the
// content it sends; and the window keys for quit and full screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, sleep } from "./support/dom.mjs";

const entry = `
  import { render, h } from "preact";
  import { commandsOver } from "./frontend/src/lib/api";
  import { installAppKeys } from "./frontend/src/pages/main/app_keys";
  import { frontAppChanged, PromptsButton, promptsContent, promptsLookChanged, setFrontApp } from "./frontend/src/prompts/prompts_button";
  import { createAppPrompts } from "./frontend/src/prompts/app_prompts";
  window.kit = { render, h, commandsOver, installAppKeys, PromptsButton, promptsContent, setFrontApp, frontAppChanged, promptsLookChanged, createAppPrompts };
`;
const bundle = await bundleForPage(entry);

function page(answers = {}) {
  const dom = new JSDOM("<!doctype html><body><div id='root'></div></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  const calls = [];
  const call = async (name, args = {}) => {
    calls.push({ name, args });
    const answer = answers[name];
    if (answer === undefined) throw `Command ${name} not found`;
    return answer(args);
  };
  window.eval(bundle);
  const commands = window.kit.commandsOver(call);
  const heard = new Map();
  const listen = (name, callback) => {
    heard.set(name, callback);
    return () => heard.delete(name);
  };
  const toasts = () => [...window.document.querySelectorAll(".toast")].map((e) => e.textContent);
  return { window, doc: window.document, calls, commands, listen, heard, toasts };
}

test("the content lists the owner's prompts first under credit lines, then the person's", () => {
  const { window } = page();
  const content = window.kit.promptsContent({
    frame: "f1",
    title: "Clock",
    own: ["make it red"],
    owner: ["a clock", "with seconds"],
  });
  assert.equal(content.title, "Clock");
  assert.deepEqual(JSON.parse(JSON.stringify(content.items)), [
    { credit: "Prompts by the app\u2019s owner" },
    { p: "a clock", follow: false },
    { p: "with seconds", follow: true },
    { credit: "Your prompts" },
    { p: "make it red", follow: false },
  ]);
  assert.equal(content.sub, "3 prompts \u00b7 first to last");
  assert.equal(
    window.kit.promptsContent({ frame: "f1", title: "", own: ["one"] }).sub,
    "1 prompt \u00b7 first to last",
  );
  assert.deepEqual(Object.keys(content.labels), ["copy", "copied", "copy_failed", "use", "close"]);
});

test("the prompts button: no app, no prompts, open, dismiss, and a late answer for an app gone", async () => {
  let release;
  const p = page({
    prompts_window_open: () => new Promise((r) => (release = () => r(null))),
    prompts_window_dismiss: () => null,
  });
  const { window, doc, calls, commands, listen, heard } = p;
  window.kit.render(window.kit.h(window.kit.PromptsButton, { commands, listen }), doc.getElementById("root"));
  const button = doc.querySelector(".prompts-button");
  const press = async () => {
    button.click();
    await sleep(20);
  };

  await press();
  assert.match(p.toasts().join(" "), /Open an app first/);
  window.kit.setFrontApp(() => ({ frame: "f1", title: "Clock", own: [] }));
  await press();
  assert.match(p.toasts().join(" "), /no saved prompts/);
  assert.deepEqual(calls, []);

  // The answer comes after another app came to the front: the button stays off.
  window.kit.setFrontApp(() => ({ frame: "f1", title: "Clock", own: ["a clock"] }));
  await press();
  window.kit.setFrontApp(() => ({ frame: "f2", title: "Cat", own: ["a cat"] }));
  release();
  await sleep(20);
  assert.equal(button.getAttribute("aria-pressed"), "false");

  await press();
  release();
  await sleep(20);
  assert.equal(button.getAttribute("aria-pressed"), "true");
  await press();
  assert.equal(calls.at(-1).name, "prompts_window_dismiss");
  heard.get("prompts://closed")(null);
  await sleep(20);
  assert.equal(button.getAttribute("aria-pressed"), "false");
});

test("the app in front carries the requests of the turns that made and refined it", () => {
  const { window } = page();
  const prompts = window.kit.createAppPrompts();
  const own = (id) => [...(prompts.front({ id, title: "T" })?.own ?? [])];
  assert.equal(prompts.front(null), null);
  // [request sent (or null), render payload, requests of the drawn frame]
  const steps = [
    ["a clock", { id: "f1", title: "" }, ["a clock"]],
    ["make it red", { id: "f2", title: "Clock" }, ["a clock", "make it red"]],
    // The same request again is one version's request, not two.
    ["make it red", { id: "f3", title: "Clock" }, ["a clock", "make it red"]],
    // Put there by the person, or taken from the library: no requests seen.
    [null, { id: "f4", title: "Cat", cached: true, moved: true }, []],
    [null, { id: "f5", title: "Saved", cached: true }, []],
    // A turn drawing over an app from the library starts a chain of its own.
    ["a cat", { id: "f6", title: "" }, ["a cat"]],
  ];
  for (const [request, payload, expected] of steps) {
    if (request) prompts.sent(request);
    prompts.rendered(payload);
    assert.deepEqual(own(payload.id), expected, payload.id);
  }
  assert.deepEqual(JSON.parse(JSON.stringify(prompts.front({ id: "f2", title: "Clock" }))), {
    frame: "f2",
    title: "Clock",
    own: ["a clock", "make it red"],
  });

  // A refused request is taken back; a new conversation starts afresh.
  prompts.sent("with a bell")();
  prompts.rendered({ id: "f7", title: "" });
  assert.deepEqual(own("f7"), ["a cat"]);
  prompts.fresh();
  prompts.sent("a timer");
  prompts.rendered({ id: "f8", title: "" });
  assert.deepEqual(own("f8"), ["a timer"]);

  // A layout's request joins the app it showed, and a turn after it refines that app.
  prompts.fresh();
  prompts.rendered({ id: "f9", title: "Work", cached: true });
  prompts.joined("Open the layout “Work”");
  prompts.joined("Open the layout “Work”");
  assert.deepEqual(own("f9"), ["Open the layout “Work”"]);
  prompts.sent("bigger");
  prompts.rendered({ id: "f10", title: "Work" });
  assert.deepEqual(own("f10"), ["Open the layout “Work”", "bigger"]);
});

test("an open panel follows the app in front, the theme and the language, and goes when no app with prompts is left", async () => {
  const p = page({ prompts_window_open: () => null, prompts_window_dismiss: () => null });
  const { window, doc, calls, commands, listen } = p;
  let front = { frame: "f1", title: "Clock", own: ["a clock"] };
  window.kit.setFrontApp(() => front);
  window.kit.render(window.kit.h(window.kit.PromptsButton, { commands, listen }), doc.getElementById("root"));
  // Closed: a change of app sends nothing.
  window.kit.frontAppChanged();
  assert.deepEqual(calls, []);
  doc.querySelector(".prompts-button").click();
  await sleep(20);
  assert.deepEqual(
    calls.map((c) => c.name),
    ["prompts_window_open"],
  );

  front = { frame: "f2", title: "Cat", own: ["a cat"] };
  window.kit.frontAppChanged();
  await sleep(20);
  assert.equal(calls.at(-1).name, "prompts_window_open");
  assert.equal(calls.at(-1).args.content.title, "Cat");
  assert.deepEqual(JSON.parse(JSON.stringify(calls.at(-1).args.content.items)), [{ p: "a cat", follow: false }]);
  // The same app again sends nothing more; a new theme or language redraws it.
  window.kit.frontAppChanged();
  await sleep(20);
  assert.equal(calls.length, 2);
  window.kit.promptsLookChanged();
  await sleep(20);
  assert.deepEqual(
    [calls.length, calls.at(-1).name, calls.at(-1).args.content.title],
    [3, "prompts_window_open", "Cat"],
  );

  for (const next of [{ frame: "f3", title: "Moved", own: [] }, null]) {
    front = next;
    window.kit.frontAppChanged();
    await sleep(20);
    assert.equal(calls.at(-1).name, "prompts_window_dismiss");
  }
  assert.equal(calls.length, 5);
});

test("Ctrl+Q quits; F11 toggles full screen and gives the hint only on the way in", async () => {
  let full = false;
  const p = page({ quit: () => null, toggle_fullscreen: () => (full = !full) });
  p.window.kit.installAppKeys(p.commands, p.doc);
  const key = (init) =>
    p.doc.dispatchEvent(new p.window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  key({ key: "q", ctrlKey: true });
  key({ key: "q" });
  key({ key: "F11" });
  await sleep(20);
  assert.deepEqual(
    p.calls.map((c) => c.name),
    ["quit", "toggle_fullscreen"],
  );
  assert.deepEqual(p.toasts(), ["Press F11 to leave full screen."]);
  p.doc.querySelectorAll(".toast").forEach((e) => e.remove());
  key({ key: "F11" });
  await sleep(20);
  assert.equal(p.calls.length, 3);
  assert.deepEqual(p.toasts(), []);
});

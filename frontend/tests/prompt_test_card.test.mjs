// "Test the system prompt" in jsdom, over answers given here: the default
// prompt chosen, the checks before anything is sent, the remembered toggle,
// the earlier requests on the arrow keys and the calls of a run in order.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, until, sleep } from "./support/dom.mjs";

const entry = `
  import { commandsOver } from "./frontend/src/lib/api";
  import { runTypedCommand } from "./frontend/src/settings/typed_commands";
  import { noteRequest } from "./frontend/src/lib/request_history";
  window.kit = { commandsOver, runTypedCommand, noteRequest };
`;
const bundle = await bundleForPage(entry);

const prompts = {
  prompts: [
    { id: "original", name: "Original", builtin: true, edited: false, default: false, chars: 10 },
    { id: "openui", name: "OpenUI", builtin: true, edited: false, default: true, chars: 10 },
  ],
  created: null,
  auto: false,
  review_parts: false,
};

function page({ busy = false, stored = null, earlier = [] } = {}) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  if (stored !== null) window.localStorage.setItem("ptest.parallel", stored);
  const calls = [];
  const answers = {
    list_system_prompts: () => prompts,
    get_status: () => ({ busy, ready: true, language: "en", auth: { user: null } }),
    browser_close: () => null,
    new_conversation: () => null,
    test_prompts: () => null,
  };
  const call = async (name, args = {}) => {
    calls.push({ name, args });
    if (!(name in answers)) throw `Command ${name} not found`;
    return answers[name](args);
  };
  window.eval(bundle);
  for (const text of earlier) window.kit.noteRequest(text);
  const commands = window.kit.commandsOver(call);
  window.kit.runTypedCommand("/prompt-test", commands, () => () => {});
  const doc = window.document;
  const q = (css) => doc.querySelector(css);
  const settled = () => q(".prompt-test-card") && !q(".prompt-test-card fieldset").disabled;
  // Each person's action is its own task, so the dialog has drawn before the next.
  const type = async (text) => {
    const box = q("textarea[name=request]");
    box.value = text;
    box.dispatchEvent(new window.Event("input", { bubbles: true }));
    await sleep(0);
  };
  const key = (name) =>
    q("textarea[name=request]").dispatchEvent(
      new window.KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }),
    );
  const runButton = () =>
    [...doc.querySelectorAll(".prompt-test-card .card-actions button")].find((b) => b.textContent === "Run test");
  return { window, q, calls, settled, type, key, runButton, names: () => calls.map((c) => c.name) };
}

test("the dialog opens with the default prompt and refuses a blank request without sending", async () => {
  const p = page();
  await until(() => p.q("select[name=prompt] option") && p.settled());
  assert.equal(p.q(".prompt-test-card h2").textContent, "Test the system prompt");
  assert.equal(p.q("select[name=prompt]").value, "openui");
  assert.equal(p.q("textarea[name=request]").placeholder, "What to build, e.g. a scientific calculator");
  assert.equal(p.q("input[name=parallel]").checked, true);
  assert.equal(p.window.document.activeElement, p.q("textarea[name=request]"));

  await p.type("   ");
  p.runButton().click();
  await until(() => p.q(".prompt-test-card .card-error") && p.settled());
  assert.equal(p.q(".prompt-test-card .card-error").textContent, "Write the request to test.");
  assert.deepEqual(p.names(), ["list_system_prompts"]);
});

test("the toggle is kept under ptest.parallel and a busy task starts nothing", async () => {
  const p = page({ busy: true, stored: "0" });
  await until(() => p.q("select[name=prompt] option") && p.settled());
  assert.equal(p.q("input[name=parallel]").checked, false);
  p.q("input[name=parallel]").click();
  assert.equal(p.window.localStorage.getItem("ptest.parallel"), "1");
  p.q("input[name=parallel]").click();
  assert.equal(p.window.localStorage.getItem("ptest.parallel"), "0");

  await p.type("a clock");
  p.key("Enter");
  await until(() => p.q(".prompt-test-card .card-error") && p.settled());
  assert.equal(
    p.q(".prompt-test-card .card-error").textContent,
    "Still working on the previous request. Press Esc to stop it.",
  );
  assert.deepEqual(p.names(), ["list_system_prompts", "get_status"]);
});

test("the arrow keys step through earlier requests and a run starts afresh before the test", async () => {
  const p = page({ earlier: ["a clock", "a calculator"] });
  await until(() => p.q("select[name=prompt] option") && p.settled());
  await p.type("draft");
  p.key("ArrowUp");
  await until(() => p.q("textarea[name=request]").value === "a calculator");
  p.key("ArrowUp");
  await until(() => p.q("textarea[name=request]").value === "a clock");
  p.key("ArrowDown");
  p.key("ArrowDown");
  await until(() => p.q("textarea[name=request]").value === "draft");
  p.key("ArrowUp");
  await until(() => p.q("textarea[name=request]").value === "a calculator");

  const select = p.q("select[name=prompt]");
  select.value = "original";
  select.dispatchEvent(new p.window.Event("change", { bubbles: true }));
  await sleep(0);
  p.runButton().click();
  await until(() => !p.q(".prompt-test-card"));
  assert.deepEqual(p.names(), [
    "list_system_prompts",
    "get_status",
    "browser_close",
    "new_conversation",
    "test_prompts",
  ]);
  assert.deepEqual(JSON.parse(JSON.stringify(p.calls.at(-1).args)), {
    task: 1,
    prompt: "original",
    parallel: true,
    text: "a calculator",
    language: "en",
  });
});

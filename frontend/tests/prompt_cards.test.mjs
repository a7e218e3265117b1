// The prompt library and the parts editor in jsdom, over answers given
// here: what a failure leaves on screen, and what a save sends.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";

const entry = `
  import { commandsOver } from "./frontend/src/lib/api";
  import { runTypedCommand } from "./frontend/src/settings/typed_commands";
  window.kit = { commandsOver, runTypedCommand };
`;
const bundle = (
  await build({
    stdin: { contents: entry, resolveDir: process.cwd(), loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
    jsx: "automatic",
    jsxImportSource: "preact",
  })
).outputFiles[0].text;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${condition}`);
    await sleep(5);
  }
}

const entryOf = (id, name, extra = {}) => ({
  id,
  name,
  builtin: true,
  edited: false,
  default: false,
  chars: 10,
  ...extra,
});
const list = ({ auto = false, review = false, defaultId = "compact" } = {}) => ({
  prompts: [
    entryOf("original", "Original"),
    entryOf("compact", "Compact"),
    entryOf("p-1", "Mine", { builtin: false }),
  ].map((e) => ({
    ...e,
    default: e.id === defaultId,
  })),
  created: null,
  auto,
  review_parts: review,
});

function page(answers) {
  const dom = new JSDOM("<!doctype html><body></body>", {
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
  const doc = window.document;
  const commands = window.kit.commandsOver(call);
  const settled = () => !doc.querySelector(".prompt-card fieldset")?.disabled;
  window.kit.runTypedCommand("/prompt-select-system", commands, () => () => {});
  return { window, doc, calls, settled };
}

test("the library: a refused change shows its text and the controls go back to the last list; use leaves the automatic mode", async () => {
  let current = list({ auto: true });
  const p = page({
    list_system_prompts: () => current,
    set_prompt_parts_review: () => Promise.reject("Only an administrator can change the model."),
    set_default_system_prompt: ({ id }) => (current = list({ auto: current.auto, defaultId: id })),
    set_prompt_mode: ({ auto }) => (current = list({ auto, defaultId: current.prompts.find((e) => e.default).id })),
  });
  const q = (css) => p.doc.querySelector(css);
  await until(() => q(".prompt-card input[name=review_parts]") && p.settled());
  assert.equal(q("button[name=use_auto]").textContent, "In use");

  q("input[name=review_parts]").click();
  await until(() => q(".prompt-card .card-error") && p.settled());
  assert.equal(q(".prompt-card .card-error").textContent, "Only an administrator can change the model.");
  assert.equal(q("input[name=review_parts]").checked, false);

  q(".prompt-entry[data-id=p-1] button[name=use]").click();
  await until(() => q(".prompt-entry[data-id=p-1] button[name=use]").disabled && p.settled());
  assert.equal(
    JSON.stringify(p.calls.slice(-2)),
    JSON.stringify([
      { name: "set_default_system_prompt", args: { id: "p-1" } },
      { name: "set_prompt_mode", args: { auto: false } },
    ]),
  );
  assert.equal(q("button[name=use_auto]").textContent, "Use");
  assert.equal(q(".prompt-card .card-error"), null);
});

const BLOCKS = [
  { id: "intro", title: null, level: 0, chars: 6, text: "Hello\n", used_by: ["compact"] },
  { id: "themes", title: "Themes", level: 1, chars: 13, text: "# Themes\nUse\n", used_by: ["compact"] },
];
const MARKERS = [
  "now",
  "date",
  "time",
  "weekday",
  "timezone",
  "window_count",
  "language",
  "theme",
  "model",
  "os",
  "shell",
  "home",
  "folders",
  "tools",
].map((name) => ({
  name,
  value: ["window_count", "language", "theme", "tools"].includes(name) ? null : name === "model" ? "" : `v-${name}`,
}));
const partsView = (parts) => ({
  id: "p-1",
  name: "Mine",
  builtin: false,
  default: false,
  parts: parts.map((part) => ({
    block: part.block ?? null,
    text: part.text ?? BLOCKS.find((b) => b.id === part.block).text,
    edited: !!(part.block && part.text),
  })),
  blocks: BLOCKS,
  environment: "# Environment\n- Operating system: linux\n",
  markers: MARKERS,
});

test("the editor sends unchanged parts as plain blocks, an edited block with its text, and redraws from the answer", async () => {
  const p = page({
    list_system_prompts: () => list(),
    create_system_prompt: () => ({ ...list(), created: "p-1" }),
    get_prompt_parts: () => partsView([{ block: "intro" }, { block: "themes" }]),
    set_prompt_parts: ({ parts }) => partsView(parts),
  });
  const q = (css) => p.doc.querySelector(css);
  const input = (element, value) => {
    element.value = value;
    element.dispatchEvent(new p.window.Event("input", { bubbles: true }));
  };
  // A created prompt opens in the editor at once.
  await until(() => q("button[name=new_prompt]") && p.settled());
  q("button[name=new_prompt]").click();
  await until(() => q("input[name=prompt_name]"));
  input(q("input[name=prompt_name]"), "Mine");
  q("form.prompt-name-form").dispatchEvent(new p.window.Event("submit", { bubbles: true, cancelable: true }));
  await until(() => p.doc.querySelectorAll(".prompt-part").length === 2 && p.settled());
  const markers = [...p.doc.querySelectorAll(".prompt-marker")].map((m) => [
    m.dataset.marker,
    m.querySelector("dd").textContent,
  ]);
  assert.equal(
    JSON.stringify(markers.slice(5, 9)),
    JSON.stringify([
      ["window_count", "set on each request"],
      ["language", "set on each request"],
      ["theme", "set on each request"],
      ["model", "(empty)"],
    ]),
  );
  assert.equal(q(".prompt-sent pre").textContent, "Hello\n# Themes\nUse\n\n# Environment\n- Operating system: linux\n");
  assert.equal(q("button[name=save]").disabled, true);

  q(".prompt-part[data-block=themes] button[name=edit_part]").click();
  await until(() => q(".prompt-part textarea"));
  input(q(".prompt-part textarea"), "# Themes\nMine\n");
  q("button[name=add_text]").click();
  await until(() => p.doc.querySelectorAll(".prompt-part textarea").length === 2);
  input(p.doc.querySelectorAll(".prompt-part textarea")[1], "Be brief.");
  await until(() => !q("button[name=save]").disabled);
  q("button[name=save]").click();
  await until(() => p.calls.at(-1).name === "set_prompt_parts" && p.settled() && !q(".prompt-part textarea"));
  assert.equal(
    JSON.stringify(p.calls.at(-1).args.parts),
    JSON.stringify([{ block: "intro" }, { block: "themes", text: "# Themes\nMine\n" }, { text: "Be brief." }]),
  );
  assert.equal(
    JSON.stringify(
      [...p.doc.querySelectorAll(".prompt-part")].map((row) => [
        row.dataset.block,
        !!row.querySelector(".prompt-mark-edited"),
      ]),
    ),
    JSON.stringify([
      ["intro", false],
      ["themes", true],
      ["", false],
    ]),
  );
  assert.equal(q("button[name=save]").disabled, true);
});

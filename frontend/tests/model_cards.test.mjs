// The model login card and the model picker in jsdom, over answers given
// here: what each button sends, the window card's three answers, a failed
// list that still takes a typed id, and the command words of a turn's error.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { build } from "esbuild";
import { bundleForPage, until, sleep } from "./support/dom.mjs";

const entry = `
  import { commandsOver } from "./frontend/src/lib/api";
  import { runTypedCommand } from "./frontend/src/settings/typed_commands";
  window.kit = { commandsOver, runTypedCommand };
`;
const bundle = await bundleForPage(entry);

const provider = (id, label, extra = {}) => ({
  id,
  label,
  custom: false,
  needs_key: true,
  logged_in: false,
  base_url: "",
  default_base_url: "",
  model: null,
  max_steps: 30,
  ...extra,
});
const status = {
  provider: null,
  model: null,
  official_login: false,
  own_login: false,
  default_max_steps: 30,
  language: "en",
  auth: { user: null },
  providers: [
    provider("anthropic", "Anthropic (Claude)", {
      base_url: "https://api.anthropic.com",
      default_base_url: "https://api.anthropic.com",
    }),
    provider("local", "Local server", { needs_key: false, base_url: "http://127.0.0.1:1234/v1" }),
  ],
};
const MODELS = [
  { id: "m1", name: "Model one" },
  { id: "m2", name: "m2" },
  { id: "big-3", name: "Big three" },
];

function page(answers = {}) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  const calls = [];
  const all = {
    get_status: () => status,
    probe_models: () => MODELS.slice(0, 2),
    login: () => ({ ...status, provider: "custom:lab" }),
    list_models: () => MODELS,
    model_context_window: () => ({ set: 0, usual: 32768 }),
    set_model: (args) => ({ ...status, model: args.model }),
    ...answers,
  };
  const call = async (name, args = {}) => {
    calls.push({ name, args });
    if (!(name in all)) throw `Command ${name} not found`;
    return all[name](args);
  };
  window.eval(bundle);
  const commands = window.kit.commandsOver(call);
  const doc = window.document;
  const q = (css) => doc.querySelector(css);
  const input = async (css, value) => {
    const element = q(css);
    element.value = value;
    element.dispatchEvent(new window.Event(element.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
    await sleep(0);
  };
  const enter = (css) =>
    q(css).dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  const button = (card, name) => q(`.${card} button[name=${name}]`);
  // Copied out of the page's realm so they compare as plain values.
  const sent = (name) => JSON.parse(JSON.stringify(calls.filter((c) => c.name === name).map((c) => c.args)));
  return {
    window,
    q,
    input,
    enter,
    button,
    sent,
    run: (line) => window.kit.runTypedCommand(line, commands, () => () => {}),
  };
}

test("the login card checks and saves a new custom server, then opens the picker", async () => {
  const p = page();
  assert.equal(p.run("/model-login"), true);
  await until(() => p.q(".model-login-card select[name=provider]"));
  assert.equal(p.q(".model-login-card select[name=provider]").value, "anthropic");
  assert.equal(p.q("input[name=api_key]").type, "password");
  assert.equal(p.q("input[name=name]"), null);

  await p.input("select[name=provider]", "custom:new");
  await p.input("input[name=name]", "Lab");
  await p.input("input[name=base_url]", "http://127.0.0.1:9/v1");
  p.button("model-login-card", "check").click();
  await until(() => p.q(".model-note")?.textContent === "The server offers 2 models.");
  assert.deepEqual(p.sent("probe_models"), [
    { provider: "custom:new", apiKey: null, baseUrl: "http://127.0.0.1:9/v1" },
  ]);

  await p.input("input[name=max_steps]", "2.5");
  p.button("model-login-card", "save").click();
  await until(() => p.q(".model-login-card .card-error"));
  assert.equal(p.q(".card-error").textContent, "Max steps must be a whole number.");
  assert.deepEqual(p.sent("login"), []);

  await p.input("input[name=max_steps]", "");
  p.button("model-login-card", "save").click();
  await until(() => p.q(".model-picker-card .model-list"));
  assert.deepEqual(p.sent("login"), [
    { provider: "custom:new", apiKey: null, baseUrl: "http://127.0.0.1:9/v1", name: "Lab", maxSteps: 0 },
  ]);
  assert.equal(p.q(".model-login-card"), null);
});

test("the picker filters, and the window card sends 0 for auto, a number in range, null on cancel", async () => {
  for (const [typed, expected] of [
    ["auto", 0],
    ["", 0],
    ["64,000", 64000],
    [null, null],
  ]) {
    const p = page();
    p.run("/model");
    await until(() => p.q(".model-list li"));
    await p.input("input[name=filter]", "big");
    assert.deepEqual(
      [...p.window.document.querySelectorAll(".model-list li")].map((li) => li.textContent),
      ["Big threebig-3"],
    );
    p.enter("input[name=filter]");
    await until(() => p.q(".window-card input[name=context_window]"));
    assert.deepEqual(p.sent("model_context_window"), [{ model: "big-3" }]);
    if (typed === null) {
      p.button("window-card", "cancel").click();
    } else {
      await p.input("input[name=context_window]", "100");
      p.button("window-card", "save").click();
      await until(() => p.q(".window-card .card-error"));
      assert.match(p.q(".card-error").textContent, /8,192 to 10,000,000/);
      await p.input("input[name=context_window]", typed);
      p.button("window-card", "save").click();
    }
    await until(() => p.sent("set_model").length === 1 && !p.q(".window-card"));
    assert.deepEqual(p.sent("set_model"), [{ model: "big-3", contextWindow: expected }]);
  }
});

test("a failed list still takes a typed id, and /model <id> sends no window", async () => {
  const p = page({
    list_models: () => {
      throw "Could not list models: refused";
    },
  });
  p.run("/model");
  await until(() => p.q(".model-picker-card .card-error"));
  assert.equal(p.q(".card-error").textContent, "Could not list the provider's models: refused");
  await p.input("input[name=filter]", "My-Model");
  assert.equal(p.button("model-picker-card", "use_typed").textContent, "Use \u201cMy-Model\u201d");
  p.enter("input[name=filter]");
  await until(() => p.q(".window-card"));
  assert.deepEqual(p.sent("model_context_window"), [{ model: "My-Model" }]);

  const q = page();
  assert.equal(q.run("/model  Gpt-X "), true);
  await until(() => q.sent("set_model").length === 1);
  assert.deepEqual(q.sent("set_model"), [{ model: "Gpt-X" }]);
});

test("a turn's error shows the command words it names as their own pieces", async () => {
  const source = (
    await build({ entryPoints: ["frontend/src/answer/answer_state.ts"], bundle: true, format: "esm", write: false })
  ).outputFiles[0].text;
  const { errorPieces } = await import("data:text/javascript," + encodeURIComponent(source));
  const words = ["/model", "/model-login"];
  const cases = [
    [
      "No provider configured. Type /model-login to choose one.",
      ["No provider configured. Type ", "[/model-login]", " to choose one."],
    ],
    ["No model selected. Type /model to pick one.", ["No model selected. Type ", "[/model]", " to pick one."]],
    ["Not logged in to OpenAI. Type /model-login.", ["Not logged in to OpenAI. Type ", "[/model-login]", "."]],
    ["/models and a/model and /model-loginx stay text", ["/models and a/model and /model-loginx stay text"]],
  ];
  for (const [text, expected] of cases)
    assert.deepEqual(
      errorPieces(text, words).map((p) => (p.word ? `[${p.text}]` : p.text)),
      expected,
      text,
    );
});

test("the settings card's effort row sends the chosen effort and goes back on a refusal", async () => {
  const p = page({
    get_status: () => ({ ...status, effort: "high", role: "administrator", storage: "local" }),
    get_settings: () => ({
      window_columns: 4,
      saved_apps: 0,
      library_path: "",
      storage: "local",
      allowed_hosts: [],
      max_upload_mb: 25,
    }),
    list_system_prompts: () => ({ prompts: [], created: null, auto: false, review_parts: false }),
    set_effort: ({ effort }) => {
      if (effort === "max") throw "Effort must be one of: low, medium, high, xhigh, max";
      return { ...status, effort, role: "administrator" };
    },
  });
  p.run("/settings");
  await until(() => p.q(".settings-card select[name=effort]"));
  assert.deepEqual(
    [...p.q("select[name=effort]").options].map((o) => o.textContent),
    ["Low", "Medium", "High", "Extra high", "Max"],
  );
  assert.equal(p.q("select[name=effort]").value, "high");
  await p.input("select[name=effort]", "xhigh");
  await until(() => p.sent("set_effort").length === 1 && !p.q(".settings-card fieldset").disabled);
  assert.equal(p.q("select[name=effort]").value, "xhigh");
  await p.input("select[name=effort]", "max");
  await until(() => p.q(".settings-card .card-error"));
  assert.equal(p.q("select[name=effort]").value, "xhigh");
  assert.deepEqual(p.sent("set_effort"), [{ effort: "xhigh" }, { effort: "max" }]);
});

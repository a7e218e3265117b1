// The /connectors card in jsdom over answers given here: a saved password is
// never shown, only marked ("saved", or "can't be opened here"); Save sends
// the form with an empty password left empty (the saved one stays) and turns
// a connector never set up on; the switch waits for a first save.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, until, sleep } from "./support/dom.mjs";

const bundle = await bundleForPage(`
  import { commandsOver } from "./frontend/src/lib/api";
  import { openConnectorsCard } from "./frontend/src/cards/connectors/connectors_card";
  window.kit = { commandsOver, openConnectorsCard };
`);

const field = (key, label, kind, extra = {}) => ({
  key,
  label,
  kind,
  required: false,
  default: "",
  placeholder: "",
  help: "",
  options: [],
  value: "",
  has_value: false,
  unreadable: false,
  ...extra,
});
const mail = (extra = {}) => ({
  id: "email",
  name: "Email",
  description: "Mail.",
  configured: false,
  enabled: false,
  ready: false,
  plugin: null,
  tools: [{ name: "email_send", title: "Send mail", access: "send" }],
  fields: [
    field("address", "Email address", "text", { required: true, value: "ann@example.org" }),
    field("password", "Password", "password", { has_value: true }),
    field("token", "Token", "password", { has_value: true, unreadable: true }),
    field("port", "Port", "number", { value: "993" }),
  ],
  ...extra,
});

test("passwords are only marked, and Save keeps the saved one when left empty", async () => {
  const { window } = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  window.eval(bundle);
  const calls = [];
  const answers = {
    get_connectors: () => [mail()],
    save_connector: () => [mail({ configured: true, enabled: true })],
  };
  const commands = window.kit.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    return answers[name](args);
  });
  window.kit.openConnectorsCard(commands);
  const q = (css) => window.document.querySelector(css);
  await until(() => q(".connector-panel[data-connector=email]"));

  assert.equal(q("input[name=password]").value, "");
  assert.equal(q("input[name=password]").placeholder, "saved");
  assert.equal(q("input[name=token]").placeholder, "can't be opened here");
  assert.equal(q("input[name=enabled]").disabled, true, "nothing to turn on before a save");
  assert.equal(q(".connector-access").textContent, "sends");

  const port = q("input[name=port]");
  port.value = "995";
  port.dispatchEvent(new window.Event("input", { bubbles: true }));
  await sleep(0);
  q(".connector-panel button[name=save]").click();
  await until(() => q(".connector-note"));
  assert.deepEqual(calls.find((c) => c.name === "save_connector").args, {
    id: "email",
    values: { address: "ann@example.org", password: "", token: "", port: "995" },
    enabled: true,
  });
  assert.equal(q("input[name=enabled]").disabled, false);
  assert.equal(q("input[name=enabled]").checked, true);
});

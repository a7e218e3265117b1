// The /connectors card in jsdom over answers given here: a saved password is
// never shown, only marked ("saved", or "can't be opened here"); Save sends
// the form with an empty password left empty (the saved one stays) and turns
// a connector never set up on; the switch waits for a first save. A
// connector of several connections gets its list as lines of text and a
// connection name beside Test.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";
import { bundleForPage, until, sleep } from "./support/dom.mjs";

const bundle = await bundleForPage(`
  import { commandsOver } from "./frontend/src/lib/api";
  import { openConnectorsCard } from "./frontend/src/cards/connectors/connectors_card";
  import { setLocale } from "./frontend/src/lib/i18n";
  window.kit = { commandsOver, openConnectorsCard, setLocale };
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
  multi_line: false,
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
  named_connections: false,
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
  assert.equal(q("input[name=test_connection]"), null, "one connection: nothing to name");
});

test("several connections: the list is lines of text and Test names the connection", async () => {
  const { window } = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  window.eval(bundle);
  const list = '[{"name": "Sales",\n  "database": "sales"}]';
  const sqlserver = {
    ...mail(),
    id: "sqlserver",
    named_connections: true,
    tools: [],
    fields: [
      field("host", "Server", "text", { value: "db" }),
      field("connections", "Other connections", "text", { multi_line: true, value: list }),
      field("connection_passwords", "Passwords of the other connections", "password", { has_value: true }),
    ],
  };
  const tests = [];
  const commands = window.kit.commandsOver(async (name, args) => {
    if (name === "get_connectors") return [sqlserver];
    if (name !== "test_connector") return [];
    tests.push(JSON.parse(JSON.stringify(args)));
    // The back end's error, a text of a line per connection.
    throw "crm: Connected: x.\nSales: Can't connect to h:1433: timed out";
  });
  window.kit.openConnectorsCard(commands);
  const q = (css) => window.document.querySelector(css);
  await until(() => q(".connector-panel[data-connector=sqlserver]"));

  const lines = q("textarea[name=connections]");
  assert.equal(lines.value, list);
  assert.ok(lines.classList.contains("connector-lines"));
  assert.equal(q("input[name=connection_passwords]").value, "");
  assert.equal(q("input[name=connection_passwords]").placeholder, "saved");

  q(".connector-panel button[name=test]").click();
  await until(() => q(".card-error"));
  assert.equal(q(".card-error").textContent, "crm: Connected: x.\nSales: Can't connect to h:1433: timed out");
  const named = q("input[name=test_connection]");
  named.value = " Sales ";
  named.dispatchEvent(new window.Event("input", { bubbles: true }));
  await sleep(0);
  q(".connector-panel button[name=test]").click();
  await until(() => tests.length === 2);
  assert.deepEqual(tests, [
    { id: "sqlserver", values: { host: "db", connections: list, connection_passwords: "" } },
    { id: "sqlserver", values: { host: "db", connections: list, connection_passwords: "" }, connection: " Sales " },
  ]);
});

test("a test's answer and its refusal show in the interface language, line by line", async () => {
  const { window } = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  window.eval(bundle);
  await window.kit.setLocale("de", async () => readFileSync("frontend/locales/de.json", "utf8"));
  const answers = [
    "Connected. Reading works (4 folders) and the SMTP server accepts connections.",
    new Error("Reading (IMAP): Could not sign in.\nSending (SMTP): Email address doesn't look right."),
    new Error("Connection HR: fill in the server and the database."),
  ];
  const commands = window.kit.commandsOver(async (name) => {
    if (name === "get_connectors") return [mail({ configured: true, enabled: true })];
    const answer = answers.shift();
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  window.kit.openConnectorsCard(commands);
  const q = (css) => window.document.querySelector(css);
  await until(() => q(".connector-panel[data-connector=email]"));

  q(".connector-panel button[name=test]").click();
  await until(() => q(".connector-note"));
  assert.equal(
    q(".connector-note").textContent,
    "Verbunden. Lesen funktioniert (4 Ordner) und der SMTP-Server nimmt Verbindungen an.",
  );
  q(".connector-panel button[name=test]").click();
  await until(() => q(".card-error"));
  assert.equal(
    q(".card-error").textContent,
    "Lesen (IMAP): Could not sign in.\nSenden (SMTP): Die E-Mail-Adresse sieht nicht richtig aus.",
  );
  // One of several connections: the frame and its problem.
  q(".connector-panel button[name=test]").click();
  const errors = () => [...window.document.querySelectorAll(".card-error")].map((line) => line.textContent);
  await until(() => errors().some((text) => text.startsWith("Verbindung")));
  assert.ok(errors().includes("Verbindung HR: Gib den Server und die Datenbank an."), errors().join(" | "));
});

// The review of loaded connectors on the /connectors card, in jsdom over
// answers given here: only loaded connectors are reviewed, with the command
// as written and its warnings; Approve sends the hash shown; Rescan asks
// for the list and the problems again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, until } from "./support/dom.mjs";

const bundle = await bundleForPage(`
  import { commandsOver } from "./frontend/src/lib/api";
  import { openConnectorsCard } from "./frontend/src/cards/connectors/connectors_card";
  window.kit = { commandsOver, openConnectorsCard };
`);

const connector = (id, plugin) => ({
  id,
  name: id === "db" ? "Database" : "Email",
  description: "D.",
  configured: false,
  enabled: false,
  ready: false,
  fields: [],
  tools: [],
  plugin,
});
const db = (extra = {}) =>
  connector("db", {
    source: "user",
    publisher: "",
    version: "",
    hosts: [],
    command: "npx -y db-mcp --db={{database}}",
    hash: "a1b2",
    path: "/c/db/mcp.toml",
    approved: false,
    changed: true,
    guide: "Db. (an MCP server).",
    ...extra,
  });

test("a loaded connector is reviewed as written and approved by the hash shown", async () => {
  const { window } = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  window.eval(bundle);
  const calls = [];
  const answers = {
    get_connectors: () => [connector("email", null), db()],
    get_connector_problems: () => [{ path: "/c/big/connector.toml", error: "connector.toml is larger than 128 KB." }],
    approve_connector_plugin: () => [connector("email", null), db({ approved: true, changed: false })],
    rescan_connectors: () => [connector("email", null), db({ approved: true, changed: false })],
  };
  const commands = window.kit.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    return answers[name](args);
  });
  window.kit.openConnectorsCard(commands);
  const q = (css) => window.document.querySelector(css);
  const text = (css) => q(css)?.textContent ?? null;
  await until(() => q(".connector-problem"));

  assert.equal(window.document.querySelectorAll(".connector-review-item").length, 1);
  assert.equal(text(".connector-review-status"), "Changed since approval");
  assert.equal(text(".connector-review-command"), "npx -y db-mcp --db={{database}}");
  assert.match(text(".connector-review-facts"), /Publishernot given/);
  const warnings = [...window.document.querySelectorAll(".connector-review-warning")].map((w) => w.textContent);
  assert.equal(warnings.length, 2);
  assert.match(warnings[0], /with your rights/);
  assert.match(warnings[1], /^npx downloads the server's code each time it starts/);
  assert.equal(text(".connector-problem-path"), "/c/big/connector.toml");
  assert.equal(text(".connector-problem-error"), "connector.toml is larger than 128 KB.");

  q(".connector-review-item button[name=approve]").click();
  await until(() => text(".connector-review-status") === "Approved");
  assert.deepEqual(calls.find((c) => c.name === "approve_connector_plugin").args, { id: "db", hash: "a1b2" });
  assert.equal(q(".connector-review-item button[name=approve]"), null);

  q(".connector-review button[name=rescan]").click();
  await until(() => text(".connector-review .connector-note") === "The connector folders were scanned again.");
  assert.deepEqual(
    calls.map((c) => c.name).filter((n) => n !== "get_connectors"),
    ["get_connector_problems", "approve_connector_plugin", "rescan_connectors", "get_connector_problems"],
  );
});

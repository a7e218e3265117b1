// "/quit" typed in the message box quits, and is taken as a line command, so
// the box never sends it to the model as a request.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage } from "./support/dom.mjs";

const bundle = await bundleForPage(`
  import { commandsOver } from "./frontend/src/lib/api";
  import { runTypedCommand } from "./frontend/src/settings/typed_commands";
  window.kit = { commandsOver, runTypedCommand };
`);

test("/quit is a line command that calls quit only", async () => {
  const { window } = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
  });
  window.eval(bundle);
  const calls = [];
  const commands = window.kit.commandsOver(async (name, args) => {
    calls.push(name);
    return null;
  });
  assert.equal(
    window.kit.runTypedCommand("/quit", commands, () => () => {}),
    true,
  );
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(calls, ["quit"]);
});

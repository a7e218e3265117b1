// Quitting while a turn waits, in the real program: on a card the person
// has not answered (the quit command) and on a model that holds its stream
// open (SIGTERM). The orderly quit stops the turn first, so the process
// ends within two seconds and leaves the library whole and no instance
// file behind.
import { afterEach, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { noul, startClarifier } from "./support/clarifier_double.mjs";
import { startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";
import { programPid, timeToEnd } from "./support/program_process.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const QUIT_LIMIT = 2000;

let open = [];
afterEach(async () => {
  for (const close of open.reverse()) await close();
  open = [];
});

async function start() {
  const clarifier = await startClarifier();
  // The computer tools are held back, so the model must ask for them.
  clarifier.answer({ needs_your_tools: noul(0.05) });
  const anthropic = await startAnthropic();
  const app = await startApp({
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e", BRISEL_CLARIFIER_KEY: "e2e-key" },
    config:
      `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n\n` +
      `[clarifier]\nname = "Double"\nendpoint = "${clarifier.endpoint}"\nmodel = "kesto-test"\n`,
  });
  open.push(
    () => clarifier.close(),
    () => anthropic.close(),
    () => app.close(),
  );
  const type = async (text) => {
    const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
    await app.post(`/element/${box}/value`, { text: text + ENTER });
  };
  return { app, anthropic, type };
}

function assertLibraryWhole(home) {
  const library = join(home, "library.sqlite");
  assert.ok(existsSync(library));
  assert.equal(execFileSync("sqlite3", [library, "PRAGMA integrity_check;"], { encoding: "utf8" }).trim(), "ok");
  assert.equal(existsSync(join(home, "instance.json")), false);
}

test("the quit command ends the process while a card waits for the person", async () => {
  const { app, anthropic, type } = await start();
  // As the model tools card does: it shows the tools first, then the change.
  await app.run("return window.doskelCall('get_model_tools', {});");
  await app.run("return window.doskelCall('set_model_tools', { off: [] });");
  anthropic.reply(toolReply("request_tools", { names: ["run_command"], reason: "To list the files" }));
  anthropic.reply(textReply(["Never sent."]));
  await type("List the files in my Documents folder");
  await app.waitFor("return !!document.querySelector('.approval-card');");

  const pid = programPid(app);
  const since = Date.now();
  // As the menu's Quit does; the answer may be lost with the process.
  await app.run("window.doskelCall('quit', {}).catch(() => {}); return null;").catch(() => {});
  const took = await timeToEnd(pid, since, 10000);
  assert.ok(took !== null && took <= QUIT_LIMIT, `the process ended after ${took ?? "more than 10000"} ms`);
  assertLibraryWhole(app.home);
});

test("SIGTERM ends the process while the model holds its stream open", async () => {
  const { app, anthropic, type } = await start();
  anthropic.reply(textReply(["A clock ", "that never ", "finishes."]), { holdAfter: 3 });
  await type("a clock");
  await app.waitFor("return true;");
  for (let i = 0; anthropic.held() === 0; i++) {
    assert.ok(i < 3000, "the model's stream was never held");
    await new Promise((r) => setTimeout(r, 20));
  }

  const pid = programPid(app);
  const since = Date.now();
  process.kill(pid, "SIGTERM");
  const took = await timeToEnd(pid, since, 10000);
  assert.ok(took !== null && took <= QUIT_LIMIT, `the process ended after ${took ?? "more than 10000"} ms`);
  assertLibraryWhole(app.home);
});

// Changing a password derives two keys, neither of which can be stopped;
// nothing is written until both are there, so a quit need not wait for
// them. The vault is then the old one or the new one, never a mix.
test("the quit command ends the process while a password is being changed", async () => {
  const { app } = await start();
  const set = (current, password) =>
    `return window.doskelCall('vault_set_password', { current: ${JSON.stringify(current)}, password: ${JSON.stringify(password)} }).then(() => 'ok', (e) => String(e));`;
  assert.equal(await app.run(set("", "first password")), "ok");

  const pid = programPid(app);
  await app
    .run(
      "window.doskelCall('vault_set_password', { current: 'first password', password: 'second password' }).catch(() => {});" +
        "window.doskelCall('quit', {}).catch(() => {}); return null;",
    )
    .catch(() => {});
  const since = Date.now();
  const took = await timeToEnd(pid, since, 20000);
  assert.ok(took !== null && took <= QUIT_LIMIT, `the process ended after ${took ?? "more than 20000"} ms`);
  assertLibraryWhole(app.home);
  const meta = (key) =>
    execFileSync("sqlite3", [join(app.home, "library.sqlite"), `SELECT value FROM meta WHERE key = '${key}';`], {
      encoding: "utf8",
    }).trim();
  assert.equal(meta("vault_mode"), "password");
  assert.match(meta("vault_salt"), /^[A-Za-z0-9+/]{22}==$/);
  assert.notEqual(meta("vault_check"), "");
});

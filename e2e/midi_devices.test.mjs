// Web MIDI against real ports: a JACK server of the test's own (the dummy
// back end, no sound card) with two of JACK's example clients standing in
// for a device: "seq" plays notes on its port "out", "dump" prints what
// reaches its port "input". The program takes JACK only when driven.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { newWindow, startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const WINDOW_0 = '.pane[data-window="0"] iframe';
const PAGE =
  "<!doctype html><html><head><title>Keys</title></head><body><h1 id='keys'>Keys</h1><script>" +
  "window.heard = [];" +
  "window.connect = async () => {" +
  "  try {" +
  "    const a = await navigator.requestMIDIAccess(); window.access = a;" +
  "    return { inputs: [...a.inputs.values()].map((p) => p.name), outputs: [...a.outputs.values()].map((p) => p.name) };" +
  "  } catch (e) { return [e.name, e.message]; }" +
  "};" +
  "window.play = async (bytes) => {" +
  "  const out = [...window.access.outputs.values()].find((p) => p.name === 'input');" +
  "  await out.open(); out.send(bytes);" +
  "  const input = [...window.access.inputs.values()].find((p) => p.name === 'out');" +
  "  input.onmidimessage = (e) => window.heard.push([...e.data]);" +
  "};" +
  "</script></body></html>";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = (condition) => `while (!(${condition})) await new Promise((r) => setTimeout(r, 25));`;

// One name every run: JACK frees the registry entry a killed server left only
// for a server of the same name, and it holds eight.
const server = "doskel-e2e-midi";
const jackEnv = { ...process.env, JACK_DEFAULT_SERVER: server, JACK_NO_START_SERVER: "1" };
const children = [];
let dumped = "";
let app;
let anthropic;

function run(program, args) {
  const child = spawn(program, args, { env: jackEnv, stdio: ["ignore", "pipe", "ignore"] });
  children.push(child);
  return child;
}

before(async () => {
  run("jackd", ["--no-realtime", "-n", server, "-d", "dummy"]);
  // jack_wait ends once the server takes clients.
  const waited = run("jack_wait", ["-w", "-t", "60"]);
  assert.equal(await new Promise((r) => waited.on("exit", r)), 0, "the JACK server did not start");
  run("jack_midiseq", ["seq", "24000", "0", "60", "8000"]);
  run("jack_midi_dump", ["dump"]).stdout.on("data", (d) => (dumped += d));
  anthropic = await startAnthropic();
  app = await startApp({
    windowManager: true,
    home: mkdtempSync(join(tmpdir(), "doskel-e2e-midi-")),
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e", JACK_DEFAULT_SERVER: server, JACK_NO_START_SERVER: "1" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });
});

after(async () => {
  await app?.close();
  await anthropic?.close?.();
  for (const child of children.reverse()) child.kill("SIGTERM");
});

async function inFrame(selector, body, ...args) {
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: selector }) });
  try {
    await app.waitFor("return location.protocol === 'widget:' && document.getElementById('keys') !== null;");
    return await app.run(body, ...args);
  } finally {
    await app.post("/frame", { id: null });
  }
}

// Answers the approval card the main window shows with its button `which`
// ("primary" allows once, anything else denies) and gives its title.
async function answerCard(main, which) {
  await app.post("/window", { handle: main });
  await app.waitFor("return !!document.querySelector('.approval-card button.primary');");
  const title = await app.run("return document.querySelector('.approval-card').textContent;");
  await app.run(
    `const buttons = [...document.querySelectorAll('.approval-card button')];
     (args[0] === 'primary' ? buttons.find((b) => b.classList.contains('primary')) : buttons.find((b) => b.textContent === 'Deny')).click();
     return null;`,
    which,
  );
  await app.waitFor("return !document.querySelector('.approval-card');");
  return title;
}

const dumpHeard = async (hex) => {
  for (let tries = 0; !dumped.includes(hex); tries++) {
    if (tries > 400) throw new Error(`the device did not hear ${hex}: ${dumped.slice(-300)}`);
    await sleep(50);
  }
};

test("a page of the main window and a desktop widget each ask for MIDI, play the device and hear it", async () => {
  const main = await app.get("/window");
  anthropic.reply(toolReply("render_ui", { title: "Keys", html: PAGE }));
  anthropic.reply(textReply(["Your keys are ready."]));
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  await app.post(`/element/${box}/value`, { text: "Keys for my synth" + ENTER });
  await app.waitFor(`return !!document.querySelector('${WINDOW_0}');`);

  await inFrame(WINDOW_0, "window.asked = window.connect(); return null;");
  assert.match(await answerCard(main, "primary"), /Use MIDI devices/);
  assert.deepEqual(await inFrame(WINDOW_0, "return await window.asked;"), { inputs: ["out"], outputs: ["input"] });
  await inFrame(WINDOW_0, "await window.play([0x90, 60, 100]); return null;");
  await dumpHeard("90 3c 64");
  const note = await inFrame(WINDOW_0, `${until("window.heard.length > 0")} return window.heard[0];`);
  assert.equal(note[1], 60);

  // A reloaded page has no access until it asks, and the person is asked again.
  await inFrame(WINDOW_0, "window.former = true; setTimeout(() => location.reload(), 0); return null;");
  for (;;) {
    const reloaded = await inFrame(WINDOW_0, "return !window.former && document.readyState === 'complete';").catch(
      () => false,
    );
    if (reloaded) break;
    await sleep(50);
  }
  await inFrame(WINDOW_0, "window.asked = window.connect(); return null;");
  await answerCard(main, "deny");
  assert.deepEqual(await inFrame(WINDOW_0, "return await window.asked;"), [
    "NotAllowedError",
    "The user denied access.",
  ]);

  // The same app as a desktop widget: its own client, asked in the main window.
  assert.equal(await app.run("return window.doskelCall('desktop_widget_add', { task: 1 });"), null);
  const widget = await newWindow(app, [main]);
  await app.post("/window", { handle: widget });
  await app.waitFor("return !!document.querySelector('iframe.widget');");
  await inFrame("iframe.widget", "window.asked = window.connect(); return null;");
  assert.match(await answerCard(main, "primary"), /Use MIDI devices/);
  await app.post("/window", { handle: widget });
  assert.deepEqual(await inFrame("iframe.widget", "return await window.asked;"), {
    inputs: ["out"],
    outputs: ["input"],
  });
  await inFrame("iframe.widget", "await window.play([0x90, 61, 100]); return null;");
  await dumpHeard("90 3d 64");
  const heard = await inFrame("iframe.widget", `${until("window.heard.length > 0")} return window.heard[0];`);
  assert.equal(heard[1], 60);

  // Closing the widget's window releases its client: the program's ports on
  // the server close (the main window's page released its own on reload).
  const programPorts = async () => {
    const lister = run("jack_lsp", []);
    let listed = "";
    lister.stdout.on("data", (d) => (listed += d));
    await new Promise((r) => lister.on("close", r));
    return listed.split("\n").filter((line) => line.startsWith("Doskel"));
  };
  assert.notDeepEqual(await programPorts(), []);
  await app.post("/window", { handle: main });
  await app.run("window.doskelInvoke('automation_close_window', { label: 'deskwidget-1' }); return null;");
  const giveUp = Date.now() + 30000;
  while ((await programPorts()).length > 0) {
    if (Date.now() > giveUp) throw new Error(`the widget's ports stayed open: ${await programPorts()}`);
    await sleep(50);
  }
});

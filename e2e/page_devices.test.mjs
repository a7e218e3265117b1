// Pages' sound, pictures, snapshots and devices in the real web view.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const register = async (html) => {
  const answer = await app.invoke("automation_register_page", { owner: 1, html });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
};

async function hostFrame(spec) {
  await app.run(
    `window.doskelHostFrame(args[0]);
     const frame = document.getElementById("frame-" + args[0].task + "-" + args[0].window);
     await new Promise((r) => (frame.onload = r));`,
    spec,
  );
}

// A page-side wait for a condition, held only by the driver's script timeout.
const until = (condition) => `while (!(${condition})) await new Promise((r) => setTimeout(r, 25));`;

async function inFrame(selector, body, ...args) {
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: selector }) });
  try {
    // The frame's first load event can be its empty starting document's; the
    // page and its bridge are there once the document is the page's own.
    await app.waitFor("return location.protocol === 'widget:' && document.readyState === 'complete';");
    return await app.run(body, ...args);
  } finally {
    await app.post("/frame", { id: null });
  }
}

test("the helper kit plays the built-in SoundFont through the worklet on the page's scheme", async () => {
  const id = await register(
    `<div class="qemo-app"><h1 class="qemo-title">Keys</h1></div><script>window.ok = typeof qemo.synth;</script>`,
  );
  await hostFrame({ task: 2, window: 0, id, title: "Keys" });
  const seen = await inFrame(
    "#frame-2-0",
    `const q = window.qemo;
     try {
       await q.synth.ready();
       const presets = await q.synth.presets();
       await q.synth.play(0, "C4");
       return { ok: window.ok, presets: presets.length, font: q.synth.font.name,
                title: getComputedStyle(document.querySelector(".qemo-title")).fontWeight,
                token: getComputedStyle(document.documentElement).getPropertyValue("--qemo-mono").trim() !== "" };
     } catch (e) { return { error: String(e && e.message || e) }; }`,
  );
  assert.equal(seen.error, undefined, seen.error);
  assert.equal(seen.ok, "object");
  assert.equal(seen.presets, 129);
  assert.equal(seen.font, "Super Small 'Font");
  assert.equal(seen.title, "600");
  assert.equal(seen.token, true);
});

test("snapshots keep what was typed and draw canvases; captures answer a picture or null", async () => {
  const id = await register(
    `<input id=t><input id=c type=checkbox><canvas id=v width=40 height=20></canvas><script>
       const g = document.getElementById("v").getContext("2d"); g.fillStyle = "#c00"; g.fillRect(0, 0, 40, 20);
     </script>`,
  );
  await hostFrame({ task: 3, window: 0, id, title: "Form" });
  await inFrame(
    "#frame-3-0",
    `document.getElementById("t").value = "typed here"; document.getElementById("c").checked = true;`,
  );
  const html = await app.run(`return await window.doskelFramePicture("snapshot", 3, 0);`);
  assert.ok(html.startsWith("<!doctype html>"), html.slice(0, 40));
  assert.doesNotMatch(html, /<script/i);
  assert.match(html, /id="t" value="typed here"/);
  assert.match(html, /id="c" type="checkbox" checked=""/);
  assert.match(html, /<img src="data:image\/png;base64,[^"]+" width="40" height="20"/);
  // The kit's linked style sheet travels inline, so a printed copy keeps its look.
  assert.doesNotMatch(html, /<link[^>]*stylesheet/i);
  assert.match(html, /<style>[^<]*--qemo-accent:/);

  const picture = await app.run(`return await window.doskelFramePicture("capture", 3, 0);`);
  assert.ok(picture === null || /^data:image\/(webp|jpeg);base64,/.test(picture), String(picture).slice(0, 40));
  console.log(`capture answered: ${picture === null ? "null" : picture.slice(0, 22)}`);
});

// The web view's own gate cannot be shown here: a driven web view's
// automation session answers getUserMedia itself, without permission-request.
test("getUserMedia asks the person first and is refused when they deny", async () => {
  const id = await register(`<p>mic</p>`);
  await hostFrame({ task: 4, window: 0, id, title: "Mic" });
  // The page makes garbage first: a collection may drop and remake the
  // script objects of the page's devices, and the gate must outlast that.
  await inFrame(
    "#frame-4-0",
    `for (let round = 0; round < 20; round++) {
       Array.from({ length: 200000 }, (_, i) => ({ i, s: "x" + i }));
       await new Promise((r) => setTimeout(r, 10));
     }
     window.asked = navigator.mediaDevices.getUserMedia({ audio: true }).then(() => "granted", (e) => [e.name, e.message]);`,
  );
  // The request waits on the person's card in the main window.
  await app.waitFor("return !!document.querySelector('.approval-card');").catch(async (e) => {
    throw new Error(
      `${e.message}; the page got ${JSON.stringify(await inFrame("#frame-4-0", "return await window.asked;"))}`,
    );
  });
  await app.run(
    "[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === 'Deny').click();",
  );
  const seen = await inFrame("#frame-4-0", `return await window.asked;`);
  assert.deepEqual(seen, ["NotAllowedError", "The user denied access."]);

  // Allowed, the page gets a live track of the run's stand-in microphone.
  await inFrame(
    "#frame-4-0",
    `window.asked = navigator.mediaDevices.getUserMedia({ audio: true }).then(
       (stream) => stream.getAudioTracks().map((t) => t.readyState), (e) => [e.name, e.message]);`,
  );
  await app.waitFor("return !!document.querySelector('.approval-card button.primary');");
  await app.run("document.querySelector('.approval-card button.primary').click(); return null;");
  assert.deepEqual(await inFrame("#frame-4-0", `return await window.asked;`), ["live"]);
});

test("a device's MIDI event reaches only the frame whose client it names; a reload releases the client", async () => {
  await app.run(`window.e2eMidiCalls = window.doskelAnswerFrameCalls(args[0]);`, {
    midi_call: {
      inputs: [{ id: "k", name: "Keys", manufacturer: "", state: "connected", connection: "closed" }],
      outputs: [],
    },
    midi_release: null,
  });
  const page = `<script>window.heard = [];
    navigator.requestMIDIAccess().then((a) => { a.inputs.get("k").onmidimessage = (e) => heard.push([...e.data]); });
  </script>`;
  const [first, second] = [await register(page), await register(page)];
  await hostFrame({ task: 5, window: 0, id: first, title: "One" });
  await hostFrame({ task: 5, window: 1, id: second, title: "Two" });
  const clients = await app.run(
    `${until('window.e2eMidiCalls.filter((c) => c.name === "midi_call" && c.args.method === "midi_open").length >= 2')}
     return window.e2eMidiCalls.filter((c) => c.name === "midi_call" && c.args.method === "midi_open").map((c) => c.args.client);`,
  );
  assert.equal(clients.length, 2);
  assert.notEqual(clients[0], clients[1]);
  const target = await app.run(`return document.getElementById("frame-5-1").src.includes(args[0]) ? 1 : 0;`, second);
  const addressed = clients[target === 1 ? 1 : 0];
  const sent = await app.invoke("automation_emit", {
    name: "midi://event",
    payload: { client: addressed, msg: { ev: "message", id: "k", data: [144, 60, 100], t: 1 } },
  });
  assert.equal(sent.ok, true);
  const heard = (w) => inFrame(`#frame-5-${w}`, `return JSON.stringify(window.heard);`).then(JSON.parse);
  // The event is passed on as one message; once the addressed frame has it,
  // the other would have had it too.
  await inFrame("#frame-5-1", `${until("window.heard.length > 0")}`);
  assert.deepEqual(await heard(1), [[144, 60, 100]]);
  assert.deepEqual(await heard(0), []);

  await inFrame("#frame-5-1", `setTimeout(() => location.reload(), 0);`);
  const released = await app.run(
    `${until('window.e2eMidiCalls.some((c) => c.name === "midi_release" && c.args.client === args[0])')}
     return window.e2eMidiCalls.filter((c) => c.name === "midi_release").map((c) => c.args.client);`,
    addressed,
  );
  assert.ok(released.includes(addressed), JSON.stringify(released));
});

// A page whose recognizer starts listening with no listening model installed:
// the main window asks the person with the approval card, the model downloads
// from the test's own site once allowed and becomes the one in use, and the
// recognizer goes on to the microphone; a recording is then transcribed with
// the model. A refusal leaves the page's recognizer failing without one.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startSpeechFiles } from "./support/speech_files.mjs";

const whisper = readFileSync(
  join(dirname(process.env.DOSKEL_BINARY), "..", "native", "test_models", "whisper-multilingual.bin"),
);

// The page's recognizer, started by `listen()`, notes its events.
const PAGE = `<p id="ready">listening</p><script>
window.events = [];
window.listen = () => {
  window.events = [];
  const r = new webkitSpeechRecognition();
  r.lang = "en-US";
  for (const type of ["start", "audiostart", "end"]) r.addEventListener(type, () => events.push(type));
  r.onerror = (e) => events.push("error:" + e.error);
  r.start();
  window.recognizer = r;
};
</script>`;

let app;
let files;
let home;
before(async () => {
  files = await startSpeechFiles();
  home = mkdtempSync(join(tmpdir(), "doskel-e2e-"));
  app = await startApp({ home, ownDisplay: true });
  const set = await app.invoke("automation_speech_catalogues", {
    listening:
      `[[model]]\nid = "whisper-tiny"\nname = "Whisper Tiny"\nsize = ${whisper.length}\n` +
      `url = "${files.serve("/tiny.bin", whisper)}"\n` +
      `sha256 = "${createHash("sha256").update(whisper).digest("hex")}"\nlicense = "MIT"\nlanguages = "multi"\n`,
    voices: "",
  });
  assert.equal(set.ok, true, JSON.stringify(set));
  const registered = await app.invoke("automation_register_page", { owner: 1, html: PAGE });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  await app.run(
    `window.doskelHostFrame(args[0]);
     const frame = document.getElementById("frame-" + args[0].task + "-" + args[0].window);
     await new Promise((r) => (frame.onload = r));`,
    { task: 1, window: 0, id: registered.value, title: "Listening" },
  );
});
after(async () => {
  await app?.close();
  await files?.close();
});

// One call of the page through the bridge's protocol; the page keeps the answer.
const pageCall = (method, args) => `
  const id = Math.floor(Math.random() * 1e9);
  window.__answer = null;
  addEventListener("message", (e) => {
    if (e.source === parent && e.data && e.data.__brisel === "result" && e.data.id === id) window.__answer = e.data;
  });
  parent.postMessage({ __brisel: "call", id, method: ${JSON.stringify(method)}, args: ${JSON.stringify(args)} }, "*");
  return null;`;
const inPage = async (body) => {
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-1-0" }) });
  try {
    await app.waitFor("return location.protocol === 'widget:' && document.readyState === 'complete';");
    return await app.run(body);
  } finally {
    await app.post("/frame", { id: null });
  }
};
const answer = async () => {
  for (;;) {
    const seen = await inPage("return window.__answer;");
    if (seen) return seen;
    await new Promise((r) => setTimeout(r, 50));
  }
};
const cardAnswer = async (label) => {
  await app.waitFor("return !!document.querySelector('.approval-card');");
  const detail = await app.run("return document.querySelector('.approval-card').textContent;");
  await app.run(
    "[...document.querySelectorAll('.approval-card button')].find((b) => b.textContent === args[0]).click(); return null;",
    label,
  );
  await app.waitFor("return !document.querySelector('.approval-card');");
  return detail;
};

test("a listening page with no model is offered one: declined, then allowed and used", async () => {
  await inPage("listen(); return null;");
  await app.waitFor("return !!document.querySelector('.approval-card');");
  // The card as it stands once it has come in.
  await app.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await Promise.all(document.getAnimations().map((a) => a.finished));
    return null;`);
  await app.screenshot(join(screenshotDir, "speech-offer.png"));
  const detail = await cardAnswer("Deny");
  assert.match(detail, /Download a speech model/);
  assert.match(
    detail,
    /This app wants to listen to you, and that takes a speech model\. Download Whisper Tiny \(\d+ MB\)\? It runs on this computer: nothing you say leaves it\. You can choose another in \/speech\./,
  );
  const events = async (count) => {
    for (;;) {
      const seen = await inPage("return window.events;");
      if (seen.length >= count) return seen;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  assert.deepEqual(await events(3), ["start", "error:service-not-allowed", "end"]);
  assert.equal(existsSync(join(home, "speech", "whisper-tiny.bin")), false);

  // Allowed: the model comes, and the recognizer goes on to the microphone.
  await inPage("listen(); return null;");
  await cardAnswer("Allow once");
  await app.waitFor(
    "return [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Whisper Tiny downloaded.');",
  );
  assert.equal(existsSync(join(home, "speech", "whisper-tiny.bin")), true);
  assert.match(await cardAnswer("Allow once"), /Use the microphone/);
  assert.deepEqual(await events(2), ["start", "audiostart"]);
  await inPage("window.recognizer.abort(); return null;");
  assert.deepEqual(await events(3), ["start", "audiostart", "end"]);
  await inPage(pageCall("speech_status", {}));
  const status = await answer();
  assert.equal(status.ok, true, status.error);
  assert.deepEqual([status.value.ready, status.value.model], [true, "whisper-tiny"]);

  // What the recognizer sends, a second of silence, transcribed with the model.
  const pcm = Buffer.alloc(32000).toString("base64");
  await inPage(pageCall("speech_transcribe", { pcm, lang: "en-US" }));
  const seen = await answer();
  assert.equal(seen.ok, true, seen.error);
  assert.equal(seen.value.lang, "en");
});

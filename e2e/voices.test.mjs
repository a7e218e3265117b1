// A page speaks with the chosen voice model through the real speech
// synthesis of the web view: the test Piper voice of the build tree is
// listed first beside the system's voices and says an utterance through
// `voices_say`, from its start to its end.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startApp } from "./support/driver.mjs";

const testVoice = join(dirname(process.env.DOSKEL_BINARY), "..", "native", "test_models", "voices", "test-piper");
const espeakData = ["/usr/lib/x86_64-linux-gnu/espeak-ng-data", "/usr/share/espeak-ng-data"].find((d) =>
  existsSync(join(d, "phontab")),
);

let app;
before(async () => {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-"));
  const voice = join(home, "voices", "piper-en-gb-slate");
  mkdirSync(voice, { recursive: true });
  for (const file of ["model.onnx", "tokens.txt"]) copyFileSync(join(testVoice, file), join(voice, file));
  symlinkSync(espeakData, join(home, "voices", "espeak-ng-data"));
  app = await startApp({ home, config: 'voice_model = "piper-en-gb-slate"\n' });
});
after(() => app?.close());

// The page says the utterance from a button, as a person would have it: the
// web view lets an audio context run only after the person's action, and a
// script the driver runs is none, so the page's sound would wait forever.
const PAGE = `<button id="say" style="width:120px;height:40px">Say</button><script>
window.events = [];
document.getElementById("say").onclick = () => {
  const u = new SpeechSynthesisUtterance("Hello there.");
  u.voice = speechSynthesis.getVoices()[0];
  u.onstart = () => events.push("start");
  u.onend = () => events.push("end");
  u.onerror = (e) => events.push("error:" + e.error);
  speechSynthesis.speak(u);
};
</script>`;

test("a page lists the model's voice first and says an utterance with it to its end", async () => {
  const registered = await app.invoke("automation_register_page", { owner: 1, html: PAGE });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  await app.run(
    `window.doskelHostFrame(args[0]);
     const frame = document.getElementById("frame-" + args[0].task + "-" + args[0].window);
     await new Promise((r) => (frame.onload = r));
     // In view, so the driver's click reaches the page's button.
     document.getElementById("e2e-frames").style.cssText = "position:fixed;top:0;left:0;z-index:2147483647";`,
    { task: 2, window: 0, id: registered.value, title: "Speaking" },
  );
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-2-0" }) });
  try {
    await app.waitFor("return location.protocol === 'widget:' && document.readyState === 'complete';");
    const voices = await app.run(`
      await window.__doskelVoicesAsked;
      return speechSynthesis.getVoices().map((v) => ({ uri: v.voiceURI, name: v.name }));`);
    assert.equal(voices[0].uri, "piper:piper-en-gb-slate", JSON.stringify(voices));
    assert.equal(voices[0].name, "Piper Slate");
    assert.ok(voices.length > 1, "the system's voices follow the model's");
    const button = await app.post("/element", { using: "css selector", value: "#say" });
    await app.post(`/element/${Object.values(button)[0]}/click`);
    await app.waitFor("return window.events.length >= 2;");
    assert.deepEqual(await app.run("return window.events;"), ["start", "end"]);
    const said = await app.run(`
      const id = 515151;
      return await new Promise((resolve) => {
        addEventListener("message", (e) => {
          if (e.source === parent && e.data && e.data.__brisel === "result" && e.data.id === id) resolve(e.data);
        });
        parent.postMessage({ __brisel: "call", id, method: "voices_say",
          args: { voice: "piper-en-gb-slate", text: "Hello there.", speed: 1 } }, "*");
      });`);
    assert.equal(said.ok, true, said.error);
    assert.equal(said.value.rate, 22050);
    assert.ok(said.value.pcm.length > 0);
    assert.equal(Buffer.from(said.value.pcm, "base64").length % 2, 0);
  } finally {
    await app.post("/frame", { id: null });
  }
});

// Speech synthesis on a page whose web view has none but whose native host
// speaks: a top-level jsdom page with `briselHost`, the bridge and the
// helper kit; the test plays the host, answering `tts_*` calls and sending
// "tts" messages as the page's own window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { JSDOM, VirtualConsole } from "jsdom";

const out = mkdtempSync(join(tmpdir(), "doskel-host-voices-"));
execFileSync("node", ["frontend/build.mjs", out]);
const bridge = readFileSync(join(out, "widget", "bridge.js"), "utf8");
const helper = readFileSync(join(out, "widget", "helper.js"), "utf8");
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

const VOICES = [
  { name: "Samantha", voiceURI: "com.apple.samantha", lang: "en-US", local: 1, default: true },
  { name: "Daniel (Enhanced)", voiceURI: "com.apple.daniel", lang: "en-GB", local: 0, default: 0 },
];

function phone({ answers = {} } = {}) {
  const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", {
    url: "https://page.localhost/",
    runScripts: "outside-only",
    // The page's own uncaught errors are checked, not printed.
    virtualConsole: new VirtualConsole(),
  });
  const { window } = dom;
  window.briselHost = {};
  const calls = [];
  const fromHost = (data) => window.dispatchEvent(new window.MessageEvent("message", { data, source: window }));
  window.postMessage = (m) => {
    if (m?.__brisel !== "call") return;
    calls.push(m);
    if (!(m.method in answers)) return;
    const a = typeof answers[m.method] === "function" ? answers[m.method](m.args) : answers[m.method];
    queueMicrotask(() =>
      a instanceof Error
        ? fromHost({ __brisel: "result", id: m.id, ok: false, error: a.message })
        : fromHost({ __brisel: "result", id: m.id, ok: true, value: a ?? null }),
    );
  };
  window.eval(bridge);
  window.eval(helper);
  const of = (method) => calls.filter((m) => m.method === method).map((m) => JSON.parse(JSON.stringify(m.args)));
  const tts = (ev, id, more = {}) => fromHost({ __brisel: "tts", ev, id, ...more });
  // Records an utterance's events as [type, detail].
  const watch = (u, name, seen) => {
    for (const type of ["start", "end", "error", "pause", "resume", "boundary"])
      u.addEventListener(type, (e) =>
        seen.push([name, type, type === "error" ? e.error : type === "start" ? undefined : e.charIndex]),
      );
    return u;
  };
  return { window, of, tts, watch };
}

const ok = { tts_voices: VOICES, tts_speak: true, tts_stop: true };

test("host voices: listed once; an utterance's run, its boundaries and end; stale runs are ignored", async () => {
  const p = phone({ answers: ok });
  const w = p.window;
  const changed = [];
  const s = w.speechSynthesis;
  s.onvoiceschanged = () => changed.push("handler");
  s.addEventListener("voiceschanged", () => changed.push("listener"));
  assert.equal(w.speechSynthesis, s);
  await flush();
  assert.equal(p.of("tts_voices").length, 1);
  assert.deepEqual(changed, ["handler", "listener"]);
  const voices = s.getVoices();
  assert.ok(voices[0] instanceof w.SpeechSynthesisVoice);
  assert.deepEqual(
    voices.map((v) => [v.name, v.voiceURI, v.lang, v.localService, v.default]),
    [
      ["Samantha", "com.apple.samantha", "en-US", true, true],
      ["Daniel (Enhanced)", "com.apple.daniel", "en-GB", false, false],
    ],
  );
  voices.pop();
  assert.equal(s.getVoices().length, 2);
  const handlers = ["start", "end", "error", "pause", "resume", "boundary", "mark"].map((t) => ["on" + t, null]);
  assert.deepEqual(JSON.parse(JSON.stringify(new w.SpeechSynthesisUtterance())), {
    text: "",
    lang: "",
    voice: null,
    volume: 1,
    rate: 1,
    pitch: 1,
    ...Object.fromEntries(handlers),
  });
  assert.throws(() => s.speak({ text: "hi" }), {
    name: "TypeError",
    message: "speak() takes a SpeechSynthesisUtterance.",
  });

  const seen = [];
  const first = p.watch(new w.SpeechSynthesisUtterance("Good morning, Anna."), "first", seen);
  first.voice = s.getVoices()[1];
  first.lang = "en-GB";
  first.rate = 1.5;
  const starts = [];
  first.onstart = (e) => starts.push(e.utterance === first);
  const second = p.watch(new w.SpeechSynthesisUtterance(42), "second", seen);
  s.speak(first);
  s.speak(second);
  await flush();
  const [run] = p.of("tts_speak");
  assert.deepEqual(run, {
    id: run.id,
    text: "Good morning, Anna.",
    lang: "en-GB",
    voice: "com.apple.daniel",
    rate: 1.5,
    pitch: 1,
    volume: 1,
  });
  assert.ok(s.speaking && s.pending && !s.paused);
  p.tts("start", run.id);
  p.tts("start", run.id);
  p.tts("boundary", run.id, { charIndex: 5, charLength: 7 });
  p.tts("end", run.id - 1);
  p.tts("end", run.id);
  p.tts("end", run.id);
  await flush();
  const [, next] = p.of("tts_speak");
  assert.deepEqual([next.text, next.voice, next.id > run.id], ["42", "", true]);
  p.tts("end", next.id);
  assert.deepEqual(starts, [true]);
  assert.deepEqual(seen, [
    ["first", "start", undefined],
    ["first", "boundary", 5],
    ["first", "end", 19],
    ["second", "end", 2],
  ]);
  assert.ok(!s.speaking && !s.pending);
});

test("host voices: pause at a word and resume say the rest; events of the stopped run are ignored", async () => {
  const p = phone({ answers: ok });
  const s = p.window.speechSynthesis;
  const seen = [];
  const u = p.watch(new p.window.SpeechSynthesisUtterance("One two three four."), "u", seen);
  s.speak(u);
  await flush();
  const [first] = p.of("tts_speak");
  p.tts("start", first.id);
  p.tts("boundary", first.id, { charIndex: 4, charLength: 3 });
  s.pause();
  s.pause();
  assert.ok(s.paused && s.speaking);
  p.tts("boundary", first.id, { charIndex: 8, charLength: 5 });
  p.tts("end", first.id);
  await flush();
  assert.equal(p.of("tts_stop").length, 1);
  s.resume();
  await flush();
  const [, again] = p.of("tts_speak");
  assert.equal(again.text, "two three four.");
  p.tts("start", again.id);
  p.tts("boundary", again.id, { charIndex: 4, charLength: 5 });
  s.pause();
  s.resume();
  await flush();
  assert.equal(p.of("tts_speak")[2].text, "three four.");
  p.tts("end", p.of("tts_speak")[2].id);
  assert.deepEqual(seen, [
    ["u", "start", undefined],
    ["u", "boundary", 4],
    ["u", "pause", 4],
    ["u", "resume", 4],
    ["u", "boundary", 8],
    ["u", "pause", 8],
    ["u", "resume", 8],
    ["u", "end", 19],
  ]);

  // Paused with nothing said, the queue waits for resume.
  s.pause();
  s.speak(new p.window.SpeechSynthesisUtterance("Later."));
  await flush();
  assert.equal(p.of("tts_speak").length, 3);
  s.resume();
  await flush();
  assert.equal(p.of("tts_speak")[3].text, "Later.");
});

test("host voices: cancel, refusals and host errors; a throwing handler does not stop the queue", async () => {
  let refuse = false;
  const p = phone({
    answers: { ...ok, tts_speak: () => (refuse ? new Error("No engine") : true), tts_stop: new Error("gone") },
  });
  const w = p.window;
  const s = w.speechSynthesis;
  const seen = [];
  const make = (text, name) => p.watch(new w.SpeechSynthesisUtterance(text), name, seen);
  s.speak(make("A.", "a"));
  s.speak(make("B.", "b"));
  s.speak(make("C.", "c"));
  await flush();
  s.cancel();
  p.tts("end", p.of("tts_speak")[0].id);
  await flush();
  assert.equal(p.of("tts_stop").length, 1);
  assert.deepEqual(seen.splice(0), [
    ["a", "error", "interrupted"],
    ["b", "error", "canceled"],
    ["c", "error", "canceled"],
  ]);
  assert.ok(!s.speaking && !s.pending && !s.paused);

  const uncaught = [];
  w.addEventListener("error", (e) => uncaught.push(e.error?.message ?? e.message));
  const broken = make("D.", "d");
  broken.onerror = () => {
    throw new Error("page fault");
  };
  s.speak(broken);
  s.speak(make("E.", "e"));
  await flush();
  p.tts("error", p.of("tts_speak")[1].id);
  await flush();
  p.tts("error", p.of("tts_speak")[2].id, { error: "audio-busy" });
  refuse = true;
  s.speak(make("F.", "f"));
  await flush();
  assert.deepEqual(seen, [
    ["d", "error", "synthesis-failed"],
    ["e", "error", "audio-busy"],
    ["f", "error", "synthesis-unavailable"],
  ]);
  assert.deepEqual(uncaught, ["page fault"]);
});

test("qemo.speech on the host engine: voices and say wait for its voices; failures and stop", async () => {
  let list = VOICES;
  const p = phone({ answers: { ...ok, tts_voices: () => list } });
  const speech = p.window.qemo.speech;
  assert.equal(speech.canSpeak, true);
  assert.deepEqual(JSON.parse(JSON.stringify(await speech.voices())), [
    { name: "Samantha", lang: "en-US", local: true, default: true },
    { name: "Daniel (Enhanced)", lang: "en-GB", local: false, default: false },
  ]);
  let done = false;
  const said = speech.say("Hello", { voice: "daniel", rate: 2, pitch: null }).then(() => (done = true));
  await flush();
  const [run] = p.of("tts_speak");
  assert.deepEqual([run.voice, run.rate, run.pitch], ["com.apple.daniel", 2, 1]);
  p.tts("end", run.id);
  await said;
  assert.ok(done);

  const stopped = speech.say("Long text");
  await flush();
  speech.stop();
  await stopped;
  const failing = speech.say("Again");
  await flush();
  p.tts("error", p.of("tts_speak").at(-1).id, { error: "synthesis-failed" });
  await assert.rejects(failing, { message: "Could not speak: synthesis-failed" });

  list = null;
  const empty = phone({ answers: { ...ok, tts_voices: () => list } });
  assert.equal((await empty.window.qemo.speech.voices()).length, 0);
});

test("a page with the platform's speech keeps it, host object or not", () => {
  const dom = new JSDOM("", { url: "https://page.localhost/", runScripts: "outside-only" });
  const platform = { getVoices: () => [], speak() {} };
  dom.window.speechSynthesis = platform;
  dom.window.briselHost = {};
  dom.window.postMessage = () => {};
  dom.window.eval(bridge);
  assert.equal(dom.window.speechSynthesis, platform);
  assert.equal(dom.window.SpeechSynthesisErrorEvent, undefined);
});

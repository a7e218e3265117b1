// The page helper kit `window.qemo` in jsdom, with and without the bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { JSDOM } from "jsdom";

const out = mkdtempSync(join(tmpdir(), "doskel-kit-"));
execFileSync("node", ["frontend/build.mjs", out]);
const bridge = readFileSync(join(out, "widget", "bridge.js"), "utf8");
const helper = readFileSync(join(out, "widget", "helper.js"), "utf8");
const tokens = readFileSync(join(out, "widget", "tokens.css"), "utf8");
const blocks = readFileSync(join(out, "widget", "blocks.css"), "utf8");

function page({ withBridge = false, body = "" } = {}) {
  const head = `<style>${tokens}${blocks}</style>`;
  const dom = new JSDOM(`<!doctype html><html><head>${head}</head><body>${body}</body></html>`, {
    url: "https://page.localhost/",
    runScripts: "outside-only",
  });
  const { window } = dom;
  const sent = [];
  window.postMessage = (m) => sent.push(m);
  if (withBridge) window.eval(bridge);
  window.eval(helper);
  const answer = (id, value) =>
    window.dispatchEvent(
      new window.MessageEvent("message", { data: { __brisel: "result", id, ok: true, value }, source: window }),
    );
  return { window, sent, answer };
}

test("note names, sizes and escaping", () => {
  const { window } = page();
  const q = window.qemo;
  assert.deepEqual(
    ["C4", "F#3", "Bb5", "c-1", 61.6].map((n) => q.synth.midi(n)),
    [60, 54, 82, 0, 62],
  );
  assert.throws(() => q.synth.midi("H2"), {
    message: 'Not a note: H2. Use a MIDI number or a name like "C4" or "F#3".',
  });
  for (const bad of ["C10", "CB4", "C#", ""])
    assert.throws(() => q.synth.midi(bad), {
      message: `Not a note: ${bad}. Use a MIDI number or a name like "C4" or "F#3".`,
    });
  assert.deepEqual([1536, 10240, 500, 0, 1048576 * 12.4].map(q.fmtSize), ["1.5 KB", "10 KB", "500 B", "0 B", "12 MB"]);
  assert.equal(q.esc(`<a href="x">&'`), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
  assert.equal(q.fmtDate("not a date"), "");
  assert.deepEqual([q.clamp(5, 0, 3), q.clamp(-1, 0, 3)], [3, 0]);
});

test("h builds elements whose children stay text", () => {
  const { window } = page();
  const clicks = [];
  const b = window.qemo.h(
    "button",
    { class: "qemo-btn", text: "Go", disabled: true, onclick: () => clicks.push(1), hidden: false, "data-x": true },
    "<b>",
    [null, ["deep"]],
  );
  assert.equal(b.tagName, "BUTTON");
  assert.equal(b.disabled, true);
  assert.equal(b.className, "qemo-btn");
  assert.equal(b.textContent, "Go<b>deep");
  assert.equal(b.querySelector("b"), null);
  assert.equal(b.getAttribute("data-x"), "");
  assert.equal(b.hidden, false);
  b.disabled = false;
  b.click();
  assert.deepEqual(clicks, [1]);
});

test("store without a bridge: one write for two saves, kept under qemo: key", async () => {
  const { window } = page();
  window.localStorage.setItem("qemo:old", JSON.stringify({ n: 7 }));
  assert.equal(window.qemo.store("old", { n: 0 }).data.n, 7);
  const defaults = { list: [] };
  const s = window.qemo.store("todo", defaults);
  s.data.list.push("a");
  assert.deepEqual(defaults.list, []); // a deep copy, not the caller's object
  let writes = 0;
  const setItem = window.Storage.prototype.setItem;
  window.Storage.prototype.setItem = function (...a) {
    writes++;
    return setItem.apply(this, a);
  };
  await Promise.all([s.save(), s.save()]);
  assert.equal(writes, 1);
  assert.deepEqual(JSON.parse(window.localStorage.getItem("qemo:todo")), { list: ["a"] });
});

test("store with the bridge writes through doskel.storage; a failure is reported, not thrown", async () => {
  const { window, sent, answer } = page({ withBridge: true });
  const s = window.qemo.store("k", { v: 1 });
  const saved = s.save(); // before the stored value has come
  await new Promise((r) => setTimeout(r, 250));
  assert.equal(
    sent.some((m) => m.method === "storage_set"),
    false,
  );
  const get = sent.find((m) => m.method === "storage_get");
  answer(get.id, { v: 2 });
  await s.loaded;
  assert.equal(s.data.v, 2);
  await new Promise((r) => setTimeout(r, 0));
  const set = sent.find((m) => m.method === "storage_set");
  assert.deepEqual(JSON.parse(JSON.stringify(set.args)), { key: "k", value: { v: 2 } });
  window.dispatchEvent(
    new window.MessageEvent("message", {
      data: { __brisel: "result", id: set.id, ok: false, error: "Storage is unavailable or full." },
      source: window,
    }),
  );
  await saved;
  assert.ok(sent.some((m) => m.__brisel === "error" && m.message.includes("save k: Storage is unavailable or full.")));
});

test("safe reports and toasts; keys map names and skip typing", async () => {
  const { window, sent } = page({ withBridge: true, body: "<input id=i>" });
  const q = window.qemo;
  q.safe("boom", () => {
    throw new Error("bad");
  })();
  await q.safe(async function later() {
    throw new Error("worse");
  })();
  await new Promise((r) => setTimeout(r, 0));
  const errors = sent.filter((m) => m.__brisel === "error").map((m) => m.message.split(" @")[0]);
  assert.deepEqual(errors, ["boom: bad", "later: worse"]);
  assert.equal(window.document.querySelectorAll(".qemo-toast").length, 1);
  assert.equal(window.document.querySelector(".qemo-toast").textContent, "Something went wrong.");

  const seen = [];
  q.keys({ "ctrl+s": () => seen.push("save"), "shift+ArrowUp": () => seen.push("up"), a: () => seen.push("a") });
  const press = (init, target = window.document.body) => {
    const e = new window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.equal(press({ key: "S", ctrlKey: true }), true);
  press({ key: "ArrowUp", shiftKey: true });
  press({ key: "a" }, window.document.getElementById("i")); // typing: ignored
  press({ key: "a" });
  assert.deepEqual(seen, ["save", "up", "a"]);
});

test("a page's own qemo, $ and toast are kept", () => {
  const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", { runScripts: "outside-only" });
  const { window } = dom;
  window.eval("window.toast = 'mine'; window.$ = 'jq';");
  window.eval(helper);
  assert.equal(window.toast, "mine");
  assert.equal(window.$, "jq");
  assert.equal(typeof window.$$, "function");
  assert.ok(Object.isFrozen(window.qemo));
  window.eval("var qemo = { own: true };");
  assert.equal(window.qemo.own, true);
  const other = new JSDOM("<!doctype html><body></body>", { runScripts: "outside-only" }).window;
  other.eval(helper);
  other.eval("let qemo = 1; window.__ok = qemo;");
  assert.equal(other.__ok, 1);
});

test("the sheets define every token in both appearances and build blocks only on them", () => {
  const names = ["bg", "surface", "surface-2", "fg", "muted", "border", "accent", "accent-fg", "danger", "success"];
  const dark = tokens.slice(tokens.indexOf("prefers-color-scheme:dark"));
  for (const n of names) {
    assert.match(tokens, new RegExp(`--qemo-${n}:#`), n);
    assert.match(dark, new RegExp(`--qemo-${n}:#`), `${n} dark`);
  }
  assert.doesNotMatch(blocks.replace(/rgba\(0,0,0,\.45\)/, ""), /#[0-9a-f]{3,6}\b/i);
  const { window } = page({ body: '<div class="qemo-app"><button class="qemo-btn primary">x</button></div>' });
  const btn = window.getComputedStyle(window.document.querySelector(".qemo-btn"));
  assert.equal(btn.display, "inline-flex");
});

test("the synthesiser refuses without a font", async () => {
  const { q, reports } = synthPage({ record: null });
  assert.equal(q.now(), 0);
  await assert.rejects(q.ready(), { message: "This page has no SoundFont to play." });
  // The context was made before the font was asked for, while a click's
  // call still counted as the person's gesture.
  assert.equal(q.now(), 3);
  assert.equal(q.font, null);
  assert.deepEqual(reports, ["load the instruments"]);
});

// A page without a bridge whose export record, audio context, fetch and
// synthesiser library are doubles that write down what they are asked; a
// bridge of only `reportError` notes where failures were reported.
function synthPage({
  fontOk = true,
  record: fontRecord = { url: "data:font", worklet: "blob:worklet", name: "Tiny" },
} = {}) {
  const { window } = page();
  const calls = [];
  const reports = [];
  window.doskel = { reportError: (_error, where) => reports.push(where) };
  class Gain {
    gain = { value: 1, setTargetAtTime: (v) => calls.push(["gain", v]) };
    connect() {}
  }
  window.AudioContext = class {
    state = "running";
    currentTime = 3;
    destination = {};
    audioWorklet = { addModule: async (url) => calls.push(["worklet", url]) };
    createGain() {
      return new Gain();
    }
  };
  window.fetch = async (url) => {
    calls.push(["fetch", url]);
    return { ok: fontOk, arrayBuffer: async () => new ArrayBuffer(4) };
  };
  if (fontRecord) window.__qemoSoundfont = fontRecord;
  const record =
    (name) =>
    (...args) =>
      calls.push([name, ...args.filter((a) => a !== undefined)]);
  window.SpessaSynth = {
    WorkletSynthesizer: class {
      isReady = Promise.resolve();
      soundBankManager = { addSoundBank: async (_bytes, id) => calls.push(["bank", id]) };
      connect() {}
      noteOn = record("noteOn");
      noteOff = record("noteOff");
      programChange = record("program");
      pitchWheel = record("pitchWheel");
      pitchWheelRange = record("bendRange");
      stopAll = record("stopAll");
    },
  };
  return { q: window.qemo.synth, calls, reports, window };
}

test("plays asked for before the font is loaded run after it, in order", async () => {
  const { q, calls } = synthPage();
  q.noteOn(0, "C4");
  q.program(1, 5);
  await q.ready();
  assert.deepEqual(
    calls.filter(([name]) => name !== "worklet" && name !== "fetch"),
    [
      ["bank", "main"],
      ["noteOn", 0, 60, 100],
      ["program", 1, 5],
    ],
  );
  assert.equal(q.font.name, "Tiny");
  calls.length = 0;
  q.bend(0, 2);
  q.bend(0, 1);
  q.bend(0, -7);
  q.bendRange(0, 12);
  q.allOff();
  assert.deepEqual(calls, [
    ["pitchWheel", 0, 16383],
    ["pitchWheel", 0, 16383],
    ["pitchWheel", 0, 1],
    ["bendRange", 0, 12],
    ["stopAll"],
  ]);
});

test("a failed load drops the waiting plays and is tried again by the next call", async () => {
  const { q, calls } = synthPage({ fontOk: false });
  q.noteOn(0, 60);
  await assert.rejects(q.ready(), { message: "Could not load the SoundFont." });
  assert.equal(calls.filter(([name]) => name === "noteOn").length, 0);
  await assert.rejects(q.ready(), { message: "Could not load the SoundFont." });
  assert.equal(calls.filter(([name]) => name === "fetch").length, 2);
});

test("the font is swapped when the host says so, and only for another address", async () => {
  const { q, calls, reports, window } = synthPage();
  const fromHost = async () => {
    window.dispatchEvent(new window.MessageEvent("message", { data: { __brisel: "soundfont" }, source: window }));
    await new Promise((r) => setTimeout(r, 10));
  };
  // Before any engine there is nothing to swap.
  await fromHost();
  assert.deepEqual(calls, []);
  await q.ready();
  calls.length = 0;

  // The same font again loads nothing.
  await fromHost();
  assert.deepEqual(calls, []);

  window.__qemoSoundfont = { url: "data:other", worklet: "blob:worklet", name: "Other" };
  await fromHost();
  assert.deepEqual(calls, [
    ["fetch", "data:other"],
    ["bank", "main"],
  ]);
  assert.equal(q.font.name, "Other");

  // A font that cannot be fetched is reported and the one playing stays.
  window.__qemoSoundfont = { url: "data:broken", worklet: "blob:worklet", name: "Broken" };
  window.fetch = async () => ({ ok: false });
  await fromHost();
  assert.deepEqual(reports, ["switch the SoundFont"]);
  assert.equal(q.font.name, "Other");
});

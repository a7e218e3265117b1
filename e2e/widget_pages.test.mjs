// Generated pages on the real "widget" scheme, hosted by the main window.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const register = async (html, owner = 1) => {
  const answer = await app.invoke("automation_register_page", { owner, html });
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

async function inFrame(selector, body, ...args) {
  await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: selector }) });
  try {
    return await app.run(body, ...args);
  } finally {
    await app.post("/frame", { id: null });
  }
}

async function frameText(src) {
  await app.run(
    `const f = document.createElement("iframe"); f.id = "probe"; f.src = args[0];
     document.body.appendChild(f); await new Promise((r) => (f.onload = r));`,
    src,
  );
  try {
    return await inFrame("#probe", "return document.body ? document.body.textContent : '';");
  } finally {
    await app.run(`document.getElementById("probe").remove();`);
  }
}

test("pages, fixed scripts and SoundFonts are served only where they belong", async () => {
  const id = await register("<p id=t>hello</p>");
  const other = await register("<p>other</p>");
  await hostFrame({ task: 1, window: 0, id, title: "A", app: 11 });
  const seen = await inFrame(
    "#frame-1-0",
    `const font = async (name) => { const r = await fetch("/_soundfont/" + name);
       return [r.status, r.headers.get("content-type"), (await r.arrayBuffer()).byteLength]; };
     const synth = await import(location.origin + "//_synth.js?v=1").then(() => "loaded", (e) => String(e));
     return { origin: location.origin, text: document.getElementById("t").textContent,
              bridge: typeof window.doskel, frozen: Object.isFrozen(window.doskel), same: window.brisel === window.doskel,
              small: await font("super-small"), upper: await font("Super-Small"), empty: await font(""),
              long: await font("a".repeat(65)), missing: await font("nothing-here"), synth };`,
  );
  assert.deepEqual(seen, {
    origin: `widget://${id}.localhost`,
    text: "hello",
    bridge: "object",
    frozen: true,
    same: true,
    small: [200, "application/octet-stream", 15432],
    upper: [404, "text/plain", 9],
    empty: [404, "text/plain", 9],
    long: [404, "text/plain", 9],
    missing: [404, "text/plain", 9],
    synth: "loaded",
  });
  for (const src of [`widget://${other}.localhost/${id}`, `widget://localhost/${id}`, `widget://${id}.localhost/${id}/x`])
    assert.equal(await frameText(src), "not found", src);
});

test("storage is the app's own, pages cannot reach each other, and unknown methods are refused", async () => {
  const page = `<script>window.got = [];
    addEventListener("message", (e) => { if (e.data && e.data.__brisel === "result" && e.data.id === 999) got.push(e.data); });
  </script>`;
  const a = await register(page, 2);
  const b = await register(page, 2);
  await hostFrame({ task: 2, window: 0, id: a, title: "A", app: 21 });
  await hostFrame({ task: 2, window: 1, id: b, title: "B", app: 22 });
  const fromA = await inFrame(
    "#frame-2-0",
    `await doskel.storage.set("k", { v: 1 });
     localStorage.setItem("mine", "a");
     let reach = "none";
     try { reach = parent.frames[parent.frames.length - 1].document.title; } catch (e) { reach = "refused"; }
     parent.postMessage({ __brisel: "call", id: 999, method: "x", args: {} }, "*");
     for (let i = 0; i < 100 && !got.length; i++) await new Promise((r) => setTimeout(r, 20));
     return { value: await doskel.storage.get("k"), reach, unknown: got[0],
              failed: await doskel.readFile("/etc/hostname").then(() => "ok", (e) => e.message) };`,
  );
  assert.deepEqual(fromA.value, { v: 1 });
  assert.equal(fromA.reach, "refused");
  assert.deepEqual(fromA.unknown, { __brisel: "result", id: 999, ok: false, error: "Unknown method: x" });
  assert.equal(fromA.failed, "Command widget_call not found");
  const fromB = await inFrame(
    "#frame-2-1",
    `return { value: await doskel.storage.get("k"), mine: localStorage.getItem("mine") };`,
  );
  assert.deepEqual(fromB, { value: null, mine: null });
  assert.equal(await app.run(`return localStorage.getItem("doskel:21:k");`), '{"v":1}');
  await doskelStorageCleanup();
});

async function doskelStorageCleanup() {
  await app.run(`localStorage.removeItem("doskel:21:k");`);
}

test("a page showing placeholders reaches no outside origin", async () => {
  await app.invoke("automation_reveal_values", { values: { "[name-0123abcd]": "Ann" } });
  const id = await register(`<p id=t title="[name-0123abcd]">[name-0123abcd]</p><script>window.kept = document.getElementById("t").textContent;</script>`, 3);
  await hostFrame({ task: 3, window: 0, id, title: "R", app: null });
  const seen = await inFrame(
    "#frame-3-0",
    `const outside = "http://127.0.0.1:9/x";
     const fetched = await fetch(outside).then(() => "reached", () => "blocked");
     const posted = await fetch(outside, { method: "POST", body: "x", mode: "no-cors" }).then(() => "reached", () => "blocked");
     const image = await new Promise((r) => { const i = new Image(); i.onload = () => r("reached"); i.onerror = () => r("blocked"); i.src = outside; });
     const t = document.getElementById("t");
     return { text: t.textContent, title: t.title, kept: window.kept, map: window.__qemoReveal, fetched, posted, image };`,
  );
  assert.deepEqual(seen, { text: "Ann", title: "Ann", kept: "[name-0123abcd]", map: null, fetched: "blocked", posted: "blocked", image: "blocked" });
});

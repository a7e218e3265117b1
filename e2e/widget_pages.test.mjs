// Generated pages on the real "widget" scheme, hosted by the main window.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeSync, mkdirSync, openSync, readFileSync, writeSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { startApp } from "./support/driver.mjs";

// The page policy names the outside origins the build was configured with.
const buildSetting = (() => {
  const cache = readFileSync(
    join(dirname(resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel")), "..", "CMakeCache.txt"),
    "utf8",
  );
  return (name) => cache.match(new RegExp(`^${name}:STRING=(.*)$`, "m"))[1];
})();
const pagePolicy = (host) => {
  const [a, b, c, d, css, files] = ["CDN_A", "CDN_B", "CDN_C", "CDN_D", "FONT_CSS", "FONT_FILES"].map((n) =>
    buildSetting("DOSKEL_" + n),
  );
  return [
    "default-src 'none'",
    `script-src 'unsafe-inline' 'unsafe-eval' blob: 'self' widget: ${a} ${b} ${c} ${d}`,
    `style-src 'unsafe-inline' 'self' widget://kit.localhost ${a} ${b} ${c} ${css}`,
    `font-src data: ${files} ${a} ${b}`,
    "img-src data: blob:",
    "media-src data: blob:",
    "worker-src blob:",
    `connect-src widget://${host}/_soundfont/ http://widget.${host}/_soundfont/ https://widget.${host}/_soundfont/`,
    "form-action 'none'",
    "base-uri 'none'",
  ].join("; ");
};

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const register = async (html, owner = 1, savedApp = undefined) => {
  const answer = await app.invoke("automation_register_page", { owner, html, app: savedApp });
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
  // A page not saved yet has an origin of its own.
  await hostFrame({ task: 1, window: 0, id, title: "A" });
  // The page's own policy keeps it from fetching itself; a "not found" of
  // the same origin has no policy and reads the page's answer.
  await app.run(
    `const f = document.createElement("iframe"); f.id = "probe"; f.src = args[0];
     document.body.appendChild(f); await new Promise((r) => (f.onload = r));`,
    `widget://${id}.localhost/${id}/x`,
  );
  const answer = await inFrame(
    "#probe",
    `const r = await fetch("/" + args[0]);
     const kit = await Promise.all(["_kit.css?v=1", "_bridge.js?v=1", "_helper.js"].map(async (path) => {
       const k = await fetch("widget://kit.localhost/" + path).catch((e) => ({ status: String(e), headers: new Headers() }));
       return [k.status, k.headers.get("content-type"), k.headers.get("cache-control")]; }));
     const own = await fetch("/_bridge.js").then((k) => k.status);
     return { status: r.status, headers: [...r.headers], body: await r.text(), kit, own };`,
    id,
  );
  await app.run(`document.getElementById("probe").remove();`);
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.headers, [
    ["cache-control", "no-store"],
    ["content-security-policy", pagePolicy(`${id}.localhost`)],
    ["content-type", "text/html; charset=utf-8"],
    ["x-content-type-options", "nosniff"],
  ]);
  assert.match(answer.body, /^<!doctype html><html><head><meta charset="utf-8">.*<p id=t>hello<\/p>/s);
  // The kit every page links to is one year-long cached file of each kind
  // on the kit host, which another origin may read (CORS); a page's own
  // origin has none.
  assert.ok(answer.body.length < 4096, `${answer.body.length} bytes`);
  assert.deepEqual(answer.kit, [
    [200, "text/css; charset=utf-8", "public, max-age=31536000, immutable"],
    [200, "text/javascript; charset=utf-8", "public, max-age=31536000, immutable"],
    [200, "text/javascript; charset=utf-8", "public, max-age=31536000, immutable"],
  ]);
  assert.equal(answer.own, 404);
  const seen = await inFrame(
    "#frame-1-0",
    `const font = async (name) => { const r = await fetch("/_soundfont/" + name);
       return [r.status, r.headers.get("content-type"), (await r.arrayBuffer()).byteLength]; };
     const synth = await import(location.origin + "//_synth.js?v=1").then(() => "loaded", (e) => String(e));
     return { origin: location.origin, text: document.getElementById("t").textContent,
              bridge: typeof window.doskel, frozen: Object.isFrozen(window.doskel), same: window.brisel === window.doskel,
              small: await font("super-small"), upper: await font("Super-Small"), empty: await font(""),
              long: await font("a".repeat(65)), missing: await font("nothing-here"), synth,
              kit: [...document.querySelectorAll("head > link, head > script[src]")].map((e) =>
                (e.href || e.src).split("?")[0]),
              kitRules: document.styleSheets[0].cssRules.length > 10 };`,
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
    kit: ["widget://kit.localhost/_kit.css", "widget://kit.localhost/_bridge.js", "widget://kit.localhost/_helper.js"],
    kitRules: true,
  });
  for (const src of [`widget://${other}.localhost/${id}`, `widget://${id}.localhost/${id}/x`])
    assert.equal(await frameText(src), "not found", src);
  // A saved app's page is served on its app's origin too, and on no other
  // app's; a page of no app never on an app's origin. A frame is not even
  // sent to an app's origin with no page, nor to "widget://localhost",
  // which no page has.
  const saved = await register("<p>saved</p>", 1, 11);
  assert.equal(await frameText(`widget://app-11.localhost/${saved}`), "saved");
  assert.equal(await frameText(`widget://app-11.localhost/${id}`), "not found");
  const staysBlank = (src) =>
    app.run(
      `const f = document.createElement("iframe"); f.src = args[0]; document.body.appendChild(f);
       await new Promise((r) => setTimeout(r, 700));
       const href = f.contentWindow.location.href; f.remove(); return href;`,
      src,
    );
  for (const src of [`widget://app-12.localhost/${saved}`, `widget://localhost/${id}`])
    assert.equal(await staysBlank(src), "about:blank", src);
});

test("an error thrown in a function the kit calls reaches the page whole", async () => {
  const id = await register(
    `<script>window.errors = []; addEventListener("error", (e) => errors.push([e.message, e.filename]));
      doskel.peer.onChange(() => { throw new Error("from a listener"); });</script>`,
    7,
  );
  await hostFrame({ task: 7, window: 0, id, title: "E", app: null });
  // The kit calls the listener when the host tells the page its peers.
  await app.run(
    `document.getElementById("frame-7-0").contentWindow.postMessage({ __brisel: "peer-state", role: "main" }, "*");`,
  );
  const errors = await inFrame(
    "#frame-7-0",
    `for (let i = 0; i < 100 && errors.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
     return errors;`,
  );
  assert.ok(errors.length >= 1);
  for (const error of errors) assert.deepEqual(error, ["Error: from a listener", `widget://${id}.localhost/${id}`]);
});

test("storage is the app's own, pages cannot reach each other, and unknown methods are refused", async () => {
  const page = `<script>window.got = [];
    addEventListener("message", (e) => { if (e.data && e.data.__brisel === "result" && e.data.id === 999) got.push(e.data); });
  </script>`;
  const a = await register(page, 2, 21);
  const b = await register(page, 2, 22);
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
              failed: await doskel.folder.list("Nope", "").then(() => "ok", (e) => e.message),
              shared: await doskel.shared.list("a").then(() => "ok", (e) => e.message) };`,
  );
  assert.deepEqual(fromA.value, { v: 1 });
  assert.equal(fromA.reach, "refused");
  assert.deepEqual(fromA.unknown, { __brisel: "result", id: 999, ok: false, error: "Unknown method: x" });
  assert.match(fromA.failed, /^Unknown folder `Nope`\. Available: /);
  assert.equal(fromA.shared, "Open or build an app first.");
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
  const id = await register(
    `<p id=t title="[name-0123abcd]">[name-0123abcd]</p><script>window.kept = document.getElementById("t").textContent;</script>`,
    3,
  );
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
  assert.deepEqual(seen, {
    text: "Ann",
    title: "Ann",
    kept: "[name-0123abcd]",
    map: null,
    fetched: "blocked",
    posted: "blocked",
    image: "blocked",
  });
});

test("a call's answer reaches only the document that asked", async () => {
  const listening = `<script>window.got = []; addEventListener("message", (e) => { if (e.data && e.data.__brisel) got.push(e.data); });</script>`;
  const id = await register(listening, 4);
  const other = await register(listening, 5);
  await hostFrame({ task: 4, window: 0, id, title: "N" });
  await app.run(`window.__held = window.doskelHoldFrameCalls("soundfont_current");`);
  const heldCount = (n) => app.waitFor(`return window.__held.length === ${n};`, 10000);
  // Navigation is watched from the host: the frame's next load.
  const nextLoad = () =>
    app.run(`const f = document.getElementById("frame-4-0");
      window.__loaded = new Promise((r) => f.addEventListener("load", r, { once: true }));`);
  // The host's messages to a frame arrive in order, so once this mark is
  // there, an answer released before it would have arrived too.
  const releaseThenMark = (n, target = `widget://${id}.localhost`) =>
    app.run(
      `await window.__held[${n}].release();
      document.getElementById("frame-4-0").contentWindow.postMessage({ __brisel: "mark" }, args[0]);`,
      target,
    );
  const seen = () =>
    inFrame(
      "#frame-4-0",
      `for (let i = 0; i < 250 && !got.some((m) => m.__brisel === "mark"); i++)
        await new Promise((r) => setTimeout(r, 20));
      // A document's first call is the bridge's own (the voices it may speak
      // with); its answer is the document's and is left out here.
      return got.filter((m) => !(m.__brisel === "result" && m.id === 1)).map((m) => m.__brisel + (m.id ? ":" + m.id : ""));`,
    );

  // The page reloads while its first call waits; the new document's first
  // call has the same id.
  await inFrame("#frame-4-0", `window.first = doskel.soundfont(); window.first.catch(() => {});`);
  await heldCount(1);
  await nextLoad();
  await inFrame("#frame-4-0", `setTimeout(() => location.reload(), 0);`);
  await app.run(`await window.__loaded;`);
  await inFrame(
    "#frame-4-0",
    `window.second = doskel.soundfont().then((v) => ["ok", v], (e) => ["failed", e.message]);`,
  );
  await heldCount(2);
  await releaseThenMark(0);
  assert.deepEqual(await seen(), ["theme", "peer-state", "mark"]);
  await app.run(`await window.__held[1].release();`);
  const [outcome, font] = await inFrame("#frame-4-0", `return await window.second;`);
  assert.deepEqual([outcome, font?.id], ["ok", "super-small"]);

  // A page that leaves for another page's origin: the answer to its call
  // does not follow it there.
  await inFrame("#frame-4-0", `doskel.soundfont().catch(() => {});`);
  await heldCount(3);
  await nextLoad();
  await inFrame(
    "#frame-4-0",
    `setTimeout(() => (location.href = args[0]), 0);`,
    `widget://${other}.localhost/${other}`,
  );
  await app.run(`await window.__loaded;`);
  await releaseThenMark(2, "*");
  assert.deepEqual(await seen(), ["mark"]);
});

test("a 50 MB SoundFont streams to the page while commands keep answering", async () => {
  const size = 50 * 1024 * 1024;
  mkdirSync(join(app.home, "soundfonts"), { recursive: true });
  // Sparse but for its first and last bytes.
  const file = openSync(join(app.home, "soundfonts", "big-font.sf"), "w");
  writeSync(file, Buffer.from("RIFF"), 0, 4, 0);
  writeSync(file, Buffer.from("END!"), 0, 4, size - 4);
  closeSync(file);
  const id = await register("<p>fonts</p>", 6);
  await hostFrame({ task: 6, window: 0, id, title: "F", app: null });
  const started = await inFrame(
    "#frame-6-0",
    `const r = await fetch("/_soundfont/big-font");
     window.font = { reader: r.body.getReader(), length: 0, last: null };
     const { value } = await window.font.reader.read();
     window.font.length = value.length;
     window.font.last = value;
     return { status: r.status, head: String.fromCharCode(...value.slice(0, 4)), partial: value.length < args[0] };`,
    size,
  );
  assert.deepEqual(started, { status: 200, head: "RIFF", partial: true });
  // The font's answer is still open: the page has not read past its first piece.
  for (let i = 0; i < 5; i++) {
    const status = await app.run(
      `return window.doskelCall("get_status", {}).then(() => "answered", (e) => String(e));`,
    );
    assert.equal(status, "answered");
  }
  const finished = await inFrame(
    "#frame-6-0",
    `for (;;) {
       const { done, value } = await window.font.reader.read();
       if (done) break;
       window.font.length += value.length;
       window.font.last = value;
     }
     return { length: window.font.length, tail: String.fromCharCode(...window.font.last.slice(-4)) };`,
  );
  assert.deepEqual(finished, { length: size, tail: "END!" });
});

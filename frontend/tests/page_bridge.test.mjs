// The page bridge and reveal scripts in jsdom: the page's window is its own
// parent here, so messages "from the parent" are dispatched on it directly.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { JSDOM } from "jsdom";

const out = mkdtempSync(join(tmpdir(), "doskel-bridge-"));
execFileSync("node", ["frontend/build.mjs", out]);
const bridge = readFileSync(join(out, "widget", "bridge.js"), "utf8");
const reveal = readFileSync(join(out, "widget", "reveal.js"), "utf8");
// Objects made in the page are compared by value.
const plain = (v) => JSON.parse(JSON.stringify(v));
const settle = (ms = 20) => new Promise((r) => setTimeout(r, ms));

function page(html = "<!doctype html><html><head></head><body></body></html>") {
  const dom = new JSDOM(html, { url: "https://page.localhost/", runScripts: "outside-only" });
  const { window } = dom;
  const sent = [];
  window.postMessage = (m) => sent.push(m);
  window.eval(bridge);
  const fromHost = (data, source = window) =>
    window.dispatchEvent(new window.MessageEvent("message", { data, source }));
  return { window, sent, fromHost };
}

test("calls settle by their result; stray and foreign messages are ignored", async () => {
  const { window, sent, fromHost } = page();
  assert.deepEqual(plain(sent[0]), { __brisel: "ready" });
  const a = window.doskel.storage.get("k");
  const b = window.doskel.listDir("/x");
  const c = window.doskel.ask("q");
  assert.deepEqual(
    sent.slice(1).map((m) => [m.id, m.method]),
    [
      [1, "storage_get"],
      [2, "list_dir"],
      [3, "ask"],
    ],
  );
  fromHost({ __brisel: "result", id: 77, ok: true, value: "stray" });
  fromHost({ __brisel: "result", id: 1, ok: true, value: "forged" }, {});
  fromHost({ __brisel: "result", id: 1, ok: true, value: { v: 1 } });
  fromHost({ __brisel: "result", id: 2, ok: false, error: "" });
  fromHost({ __brisel: "result", id: 3, ok: false, error: "Command widget_ask not found" });
  assert.deepEqual(plain(await a), { v: 1 });
  await assert.rejects(b, { message: "Failed" });
  await assert.rejects(c, { message: "Command widget_ask not found" });
  assert.ok(Object.isFrozen(window.doskel) && Object.isFrozen(window.doskel.peer));
});

test("theme tokens that could break out are dropped one by one", () => {
  const { window, fromHost } = page();
  fromHost({
    __brisel: "theme",
    dark: true,
    tokens: {
      "--qemo-bg": "#000",
      "--qemo-fg": "red;x",
      "--qemo-x": "a{b",
      "--other": "1",
      "--qemo-long": "a".repeat(301),
      "--qemo-ok": "a".repeat(300),
    },
  });
  const style = window.document.getElementById("qemo-theme").textContent;
  assert.equal(
    style,
    `:where(:root:not(:has(meta[name="color-scheme" i]))){color-scheme:dark}` +
      `:where(:root){--qemo-bg:#000;--qemo-ok:${"a".repeat(300)};}`,
  );
  assert.equal(window.document.documentElement.getAttribute("data-qemo-mode"), "dark");
});

test("peer messages: targets checked, early payloads kept until a listener comes", async () => {
  const { window, sent, fromHost } = page();
  const peer = window.doskel.peer;
  assert.equal(peer.send("x", 0), false); // itself
  assert.equal(peer.send("x"), false); // nobody else open
  fromHost({ __brisel: "peer", payload: { k: "msg", data: "early" }, from: 1 });
  fromHost({ __brisel: "peer-state", role: "main", index: 0, count: 3, open: true });
  assert.deepEqual(plain(await peer.ready), { role: "main", index: 0, count: 3, open: true });
  await assert.rejects(peer.request("q"), { message: "Say which window to ask: request(data, {to: windowNumber})." });
  assert.equal(peer.send("hi", 2), true);
  assert.deepEqual(plain(sent.filter((m) => m.__brisel === "peer").at(-1)), {
    __brisel: "peer",
    payload: { k: "msg", data: "hi" },
    to: 2,
  });
  const heard = [];
  peer.on((data, from) => heard.push([data, from]));
  assert.deepEqual(plain(heard), [["early", 1]]);
  // A listener that throws keeps no other from hearing (that its error
  // reaches the page whole is seen in WebKit, in the end-to-end tests).
  peer.on(() => {
    throw new Error("boom");
  });
  const after = [];
  peer.on((data) => after.push(data));
  fromHost({ __brisel: "peer", payload: { k: "msg", data: "x" }, from: 1 });
  assert.deepEqual(plain(after), ["x"]);
  fromHost({ __brisel: "peer", payload: { k: "req", id: 5, data: 2 }, from: 1 });
  peer.handle((n) => n * 21);
  await settle();
  assert.deepEqual(plain(sent.filter((m) => m.__brisel === "peer").at(-1)), {
    __brisel: "peer",
    payload: { k: "res", id: 5, data: 42 },
    to: 1,
  });
});

test("files.url: the host's answer first, then one shared read, at most four at once", async () => {
  const { window, sent, fromHost } = page();
  window.URL.createObjectURL = () => "blob:x";
  const first = window.doskel.files.url(1);
  const again = window.doskel.files.url(1);
  await settle();
  const asks = sent.filter((m) => m.method === "vfile_url");
  assert.equal(asks.length, 1);
  fromHost({ __brisel: "result", id: asks[0].id, ok: false, error: "Unknown method: vfile_url" });
  await settle();
  const others = [2, 3, 4, 5, 6].map((id) => window.doskel.files.url(id));
  await settle();
  const reads = sent.filter((m) => m.method === "vfile_read");
  assert.equal(reads.length, 4, "four reads under way, the others queued");
  assert.equal(sent.filter((m) => m.method === "vfile_url").length, 1, "the method is not asked again");
  fromHost({ __brisel: "result", id: reads[0].id, ok: true, value: { content: "aGk=", mime: "image/png" } });
  assert.equal(await first, "blob:x");
  assert.equal(await again, "blob:x");
  await settle();
  assert.equal(sent.filter((m) => m.method === "vfile_read").length, 5);
  void others;
});

test("window.open of a web address goes to the browser view and answers null", () => {
  const { window, sent } = page();
  assert.equal(window.open("https://example.com/a"), null);
  assert.deepEqual(plain(sent.at(-1)), {
    __brisel: "call",
    id: 1,
    method: "browse",
    args: { url: "https://example.com/a" },
  });
});

test("shared data: one list under way, changes merged into the last whole answer", async () => {
  const { window, sent, fromHost } = page();
  const shared = window.doskel.shared;
  const lists = () => sent.filter((m) => m.method === "shared_list");
  const answer = (value) => fromHost({ __brisel: "result", id: lists().at(-1).id, ok: true, value });
  const ask = (started, value) => (answer(value), started.then(plain, (e) => e.message));
  const both = Promise.all([shared.list("a"), shared.info()]);
  assert.equal(lists().length, 1);
  assert.deepEqual(plain(lists()[0].args), { since: null, changes: true });
  assert.deepEqual(
    await ask(both, {
      seq: 1,
      role: "main",
      collections: {
        a: [
          { key: "x", at: 2 },
          { key: "y", at: 1 },
        ],
      },
    }),
    [
      [
        { key: "x", at: 2 },
        { key: "y", at: 1 },
      ],
      { role: "main", open: true, synced: true, locked: false },
    ],
  );

  // [what, answer, collections afterwards, info afterwards, since asked next]
  const merged = {
    a: [
      { key: "w", at: 5 },
      { key: "x", at: 5, value: 2 },
    ],
    c: [{ key: "n", at: 0 }],
  };
  const cases = [
    [
      "removed first, then replaced or appended; touched lists sorted by at, then key",
      {
        changes: true,
        seq: 3,
        open: false,
        role: "second",
        removed: [{ collection: "a", key: "y" }],
        records: [
          { collection: "a", key: "x", at: 5, value: 2 },
          { collection: "a", key: "w", at: 5 },
          { collection: "c", key: "n", at: 0 },
        ],
      },
      merged,
      { role: "second", open: false, synced: true, locked: false },
      3,
    ],
    [
      "unchanged keeps the last answer",
      { unchanged: true, seq: 9 },
      merged,
      { role: "second", open: false, synced: true, locked: false },
      3,
    ],
    [
      "any other answer replaces it",
      { seq: 4, synced: false, locked: true, collections: { d: [] } },
      { d: [] },
      { open: true, synced: false, locked: true },
      4,
    ],
  ];
  for (const [what, value, collections, info, since] of cases) {
    assert.deepEqual(await ask(shared.info(), value), info, what);
    for (const [name, records] of Object.entries(collections))
      assert.deepEqual(await ask(shared.list(name), { unchanged: true }), records, what);
    assert.equal(lists().at(-1).args.since, since, what);
  }
  assert.equal(
    await ask(shared.list("a"), { unchanged: true }),
    'There is no shared collection "a": declare it in the doskel-shared block.',
  );
});

test("reports: reportError, uncaught errors and rejections, cut to 2,000 characters", async () => {
  const { window, sent } = page();
  const reports = () => sent.filter((m) => m.__brisel === "error").map((m) => m.message);
  const withStack = { message: "boom", stack: "Error: boom\n    at f (widget://p.localhost/p:3:14)\n    at g (x:1:2)" };
  const cases = [
    [[withStack, "save"], "save: boom @at f (widget://p.localhost/p:3:14)"],
    [[withStack], "boom @at f (widget://p.localhost/p:3:14)"],
    [[{ message: "no line", stack: "Error: no line" }, "w"], "w: no line"],
    [["plain text"], "plain text"],
    [[{ message: "x".repeat(2100) }], "x".repeat(2000)],
  ];
  for (const [args] of cases) window.doskel.reportError(...args);
  window.dispatchEvent(new window.ErrorEvent("error", { message: "Uncaught TypeError: t", lineno: 12 }));
  window.dispatchEvent(new window.ErrorEvent("error", { message: "no line known" }));
  const rejected = (reason) => {
    const event = new window.Event("unhandledrejection");
    event.reason = reason;
    window.dispatchEvent(event);
  };
  rejected(new window.Error("gone"));
  rejected("just text");
  assert.deepEqual(reports(), [
    ...cases.map(([, expected]) => expected),
    "Uncaught TypeError: t (line 12)",
    "no line known",
    "Unhandled rejection: gone",
    "Unhandled rejection: just text",
  ]);
});

test("the reveal shows real values in text and six attributes, not in scripts or styles, and in later nodes", async () => {
  const dom = new JSDOM(
    `<p id=p title="[name-0123abcd]" data-x="[name-0123abcd]">Hi [name-0123abcd] [name-ffffffff]</p>
     <script id=s>"[name-0123abcd]"</script><style id=st>/*[name-0123abcd]*/</style>`,
    { url: "https://page.localhost/", runScripts: "outside-only" },
  );
  const { window } = dom;
  window.__qemoReveal = { "[name-0123abcd]": "Ann" };
  window.eval(reveal);
  await settle();
  const d = window.document;
  assert.equal(window.__qemoReveal, undefined);
  assert.equal(d.getElementById("p").textContent, "Hi Ann [name-ffffffff]");
  assert.equal(d.getElementById("p").title, "Ann");
  assert.equal(d.getElementById("p").getAttribute("data-x"), "[name-0123abcd]");
  assert.equal(d.getElementById("s").textContent, '"[name-0123abcd]"');
  assert.equal(d.getElementById("st").textContent, "/*[name-0123abcd]*/");
  const later = d.createElement("input");
  later.setAttribute("placeholder", "[name-0123abcd]");
  later.appendChild(d.createTextNode(""));
  d.body.appendChild(later);
  const text = d.createElement("b");
  text.textContent = "[name-0123abcd]";
  d.body.appendChild(text);
  await settle();
  assert.equal(later.getAttribute("placeholder"), "Ann");
  assert.equal(text.textContent, "Ann");
});

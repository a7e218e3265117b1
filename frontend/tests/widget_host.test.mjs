// The desktop widget's page bridge: storage answered from this origin's
// local storage under the app's keys, other calls passed on with the
// language, answers posted to the frame's origin only, messages from any
// other window ignored, a theme without tokens ignored.
import assert from "node:assert/strict";
import { test } from "node:test";

import { importBundled } from "./support/dom.mjs";

const { createWidgetHost } = await importBundled("frontend/src/lib/widget_host.ts");

function memoryStorage(items = {}) {
  const map = new Map(Object.entries(items));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    map,
  };
}

function setup(items) {
  const posted = [];
  const calls = [];
  const storage = memoryStorage(items);
  const contentWindow = { postMessage: (message, origin) => posted.push({ message, origin }) };
  const host = createWidgetHost({
    storage,
    language: () => "de-DE",
    call: async (method, args, language) => {
      calls.push({ method, args, language });
      if (method === "fail") throw "The user denied this action.";
      return { echo: method };
    },
    log: () => undefined,
  });
  host.attach({ contentWindow, remove() {} }, "widget://p1.localhost", (k) => `doskel:7:${k}`);
  const send = async (data, source = contentWindow, origin = "widget://p1.localhost") => {
    host.onMessage({ source, origin, data });
    await new Promise((r) => setTimeout(r, 0));
  };
  return { host, posted, calls, storage, send, contentWindow };
}

test("storage lives under the app's keys, shared with the main window's", async () => {
  const { posted, storage, send } = setup({ "doskel:7:bad": "not json", "doskel:7:n": "3" });
  const cases = [
    [{ method: "storage_get", args: { key: "n" } }, 3],
    [{ method: "storage_get", args: { key: "bad" } }, null],
    [{ method: "storage_get", args: { key: "missing" } }, null],
    [{ method: "storage_set", args: { key: "s", value: { a: 1 } } }, null],
    [{ method: "storage_set", args: { key: "n", value: null } }, null],
  ];
  for (const [i, [call, value]] of cases.entries()) {
    await send({ __brisel: "call", id: i, ...call });
    assert.deepEqual(posted.at(-1).message, { __brisel: "result", id: i, ok: true, value }, call.method);
    assert.equal(posted.at(-1).origin, "widget://p1.localhost");
  }
  assert.equal(storage.map.get("doskel:7:s"), '{"a":1}');
  assert.equal(storage.map.has("doskel:7:n"), false);
});

test("other calls go to the back end with the page language; failures come back as results", async () => {
  const { posted, calls, send } = setup();
  await send({ __brisel: "call", id: 1, method: "ask", args: { prompt: "hi" } });
  await send({ __brisel: "call", id: 2, method: "fail" });
  assert.deepEqual(calls, [
    { method: "ask", args: { prompt: "hi" }, language: "de-DE" },
    { method: "fail", args: {}, language: "de-DE" },
  ]);
  assert.deepEqual(
    posted.map((p) => p.message),
    [
      { __brisel: "result", id: 1, ok: true, value: { echo: "ask" } },
      { __brisel: "result", id: 2, ok: false, error: "The user denied this action." },
    ],
  );
});

test("only the frame's own window and origin are heard", async () => {
  const { posted, calls, send } = setup();
  await send({ __brisel: "call", id: 1, method: "ask" }, { postMessage() {} });
  await send({ __brisel: "call", id: 2, method: "ask" }, undefined, "widget://other.localhost");
  await send("call");
  assert.equal(calls.length, 0);
  assert.equal(posted.length, 0);
});

test("ready releases MIDI and sends theme and peer state; a theme without tokens changes nothing", async () => {
  const { host, posted, calls, send } = setup();
  assert.equal(host.setTheme(null), null);
  assert.equal(host.setTheme({ dark: true }), null);
  assert.equal(posted.length, 0);
  host.setTheme({ dark: true, tokens: { "--qemo-bg": "#000" }, labels: { pin: "Oben halten" } });
  assert.equal(host.label("pin"), "Oben halten");
  posted.length = 0;
  await send({ __brisel: "ready" });
  assert.deepEqual(calls, [{ method: "midi_release", args: {}, language: null }]);
  assert.deepEqual(
    posted.map((p) => p.message),
    [
      { __brisel: "theme", dark: true, tokens: { "--qemo-bg": "#000" } },
      { __brisel: "peer-state", role: "main", index: 0, count: 1, open: false },
    ],
  );
});

test("a locked or signed-out load waits and asks again every 3 s; another failure stops", async () => {
  const { loadUntilShown } = await importBundled("frontend/src/lib/widget_host.ts");
  const run = async (answers) => {
    const seen = [];
    let pending = null;
    const steps = {
      load: async () => {
        const next = answers.shift();
        if (next instanceof Error) throw next.message;
        return next;
      },
      shown: (v) => seen.push(`shown ${v}`),
      waiting: (w) => seen.push(`waiting ${w}`),
      failed: (t) => seen.push(`failed ${t}`),
      later: (again, ms) => {
        seen.push(`later ${ms}`);
        pending = again;
      },
    };
    await loadUntilShown(steps);
    while (pending) {
      const again = pending;
      pending = null;
      again();
      await new Promise((r) => setTimeout(r, 0));
    }
    return seen;
  };
  assert.deepEqual(await run([new Error("locked"), new Error("signed_out"), "page-2"]), [
    "waiting locked",
    "later 3000",
    "waiting signed_out",
    "later 3000",
    "shown page-2",
  ]);
  assert.deepEqual(await run([new Error("This app is no longer in your library.")]), [
    "failed This app is no longer in your library.",
  ]);
});

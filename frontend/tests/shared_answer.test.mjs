// A page's shared calls answered from the window's draft of an app that has
// no space yet, in jsdom's local storage.
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import assert from "node:assert/strict";
import { test } from "node:test";

const dom = new JSDOM("<!doctype html><body></body>", { url: "https://localhost/" });
const storage = dom.window.localStorage;
const code = (
  await build({ entryPoints: ["frontend/src/data/shared_answer.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { draftCall, draftKey, sharedAnswer } = await import("data:text/javascript," + encodeURIComponent(code));

const uid = "0123456789abcdef0123456789abcdef";
const place = {
  unpublished: true,
  app: uid,
  collections: {
    notes: { write: "owner", read: "public", perVisitor: 10, max: 2 },
    votes: { write: "visitors", read: "private", perVisitor: 1, max: 500 },
  },
};
const failure = (fn) => {
  try {
    fn();
  } catch (error) {
    return error;
  }
  return "no failure";
};

test("changes count up the draft's seq and a listing shows them by time, then key", () => {
  storage.clear();
  let clock = 100;
  const call = (method, args) => draftCall(place, method, args, storage, () => clock);
  assert.deepEqual(call("shared_list", {}), {
    seq: 1,
    open: true,
    role: "unpublished",
    collections: {
      notes: { write: "owner", read: "public", perVisitor: 10, max: 2, records: [] },
      votes: { write: "visitors", read: "private", perVisitor: 1, max: 500, records: [] },
    },
  });
  assert.deepEqual(call("shared_list", { since: 1 }), { seq: 1, unchanged: true });

  assert.deepEqual(call("shared_op", { op: "put", collection: "notes", key: "b", value: { t: 1 } }), {
    ok: true,
    key: "b",
    seq: 2,
  });
  assert.deepEqual(call("shared_op", { op: "claim", collection: "notes", key: "a" }), { ok: true, key: "a", seq: 3 });
  // Full: a new key is refused, a kept one changes and keeps its time.
  assert.equal(
    failure(() => call("shared_op", { op: "put", collection: "notes", key: "c" })),
    "“notes” is full.",
  );
  assert.equal(
    failure(() => call("shared_op", { op: "add", collection: "notes", value: 1 })),
    "“notes” is full.",
  );
  clock = 200;
  call("shared_op", { op: "put", collection: "notes", key: "b", value: "new" });
  const added = call("shared_op", { op: "add", collection: "votes", value: 5 });
  assert.match(added.key, /^[0-9a-f]{1,12}$/);

  const listed = call("shared_list", { since: 3 });
  assert.equal(listed.seq, 5);
  assert.deepEqual(listed.collections.notes.records, [
    { key: "a", value: null, mine: true, at: 100, updated: 100, author: "owner" },
    { key: "b", value: "new", mine: true, at: 100, updated: 200, author: "owner" },
  ]);
  assert.deepEqual(listed.collections.votes.records, [
    { key: added.key, value: 5, mine: true, at: 200, updated: 200, author: "owner" },
  ]);
  // What the page sees after a reload: the same draft, read back.
  assert.deepEqual(draftCall(place, "shared_list", {}, storage), listed);

  assert.deepEqual(call("shared_op", { op: "remove", collection: "notes", key: "zz" }), {
    ok: true,
    key: "zz",
    removed: false,
  });
  assert.deepEqual(call("shared_op", { op: "remove", collection: "notes", key: "a" }), { ok: true, key: "a", seq: 6 });
  assert.deepEqual(call("shared_op", { op: "clear", collection: "notes" }), { ok: true, key: null, seq: 7 });
  assert.deepEqual(call("shared_list", {}).collections.notes.records, []);
});

test("the draft refuses what the page may not do, and a faulty declaration fails every call", () => {
  storage.clear();
  const op = (args, at = place) => failure(() => draftCall(at, "shared_op", args, storage));
  assert.equal(op({ op: "add", collection: "x" }), "This page has no shared collection “x”.");
  assert.equal(op({ op: "add", collection: "toString" }), "This page has no shared collection “toString”.");
  for (const key of [undefined, "", "a\nb", "k".repeat(101)])
    assert.equal(op({ op: "claim", collection: "votes", key }), "A key is 1 to 100 characters, without line breaks.");
  assert.equal(op({ op: "move", collection: "votes" }), "Unknown change: move");

  const faulty = {
    unpublished: true,
    app: uid,
    collections: {},
    error: "The doskel-shared block names no collections.",
  };
  assert.equal(op({ op: "add", collection: "votes" }, faulty), faulty.error);
  assert.equal(
    failure(() => draftCall(faulty, "shared_list", {}, storage)),
    faulty.error,
  );

  // An unreadable draft counts as an empty one; a window that will not
  // store says so.
  storage.setItem("doskel:shared-draft:" + uid, "{not json");
  assert.deepEqual(draftCall(place, "shared_list", { since: 1 }, storage), { seq: 1, unchanged: true });
  const full = {
    getItem: () => null,
    setItem: () => {
      throw new Error("QuotaExceededError");
    },
  };
  assert.equal(
    failure(() => draftCall(place, "shared_op", { op: "add", collection: "votes" }, full)),
    "This window would not save the data.",
  );
});

test("a space is not answered from a draft but by the data host", async () => {
  const space = { gun: { owner: "pk", uid: "u1" } };
  // No data host is wired in this bundle's window.
  await assert.rejects(
    Promise.resolve().then(() => sharedAnswer(space, "shared_list", {}, storage)),
    (e) => e === "Shared data is not available in this copy of Doskel.",
  );
  assert.equal(storage.getItem(draftKey("u1")), null);
});

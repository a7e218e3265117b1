// The preview answers the page as the published page would: the pictures it
// carries, saved data that starts empty, and refusals counted by kind
// (those a published page never counts stay out of the report). The
// dialog's rules: page names, access codes, sizes and a data address's bytes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const load = async (entry) =>
  import(
    "data:text/javascript," +
      encodeURIComponent(
        (await build({ entryPoints: [entry], bundle: true, format: "esm", write: false })).outputFiles[0].text,
      )
  );
const { visitorBridge, missingKind } = await load("frontend/src/cards/publish/visitor_bridge.ts");
const rules = await load("frontend/src/cards/publish/publish_rules.ts");

const png = { id: 7, name: "Beach.png", mime: "image/png", size: 3, created_at: 100, sha256: "ab", data: "aGk=" };
const preview = {
  id: "x",
  files: [png],
  folders: [
    { folder: "Photos", path: "b/one.png", mime: "image/png", size: 2, modified: 0, data: "aGk=" },
    { folder: "Photos", path: "a.JPG", mime: "image/jpeg", size: 2, modified: 5, data: "aGk=" },
  ],
  fetched: [{ url: "https://example.org/p.png", mime: "image/png", size: 2, data: "aGk=" }],
};

const refusal = (promise) =>
  promise.then(
    () => "answered",
    (e) => e.message,
  );

test("calls a published page cannot answer are refused and counted by kind", async () => {
  const told = [];
  const { bridge, missed } = visitorBridge(preview, false, (kind, method) => told.push(`${kind}:${method}`));
  const cases = [
    ["http_request", { url: "https://example.org/other.png" }, "This feature is not available in published apps."],
    [
      "http_request",
      { url: "https://example.org/p.png", method: "POST" },
      "This feature is not available in published apps.",
    ],
    ["midi_send", {}, "This feature is not available in published apps."],
    ["ask", {}, "Asking a language model is not available in published apps."],
    ["vfile_info", { id: 8 }, "No such file."],
    ["folder_list", { folder: "Nope" }, "No such shared folder."],
    ["folder_list", { folder: "Photos", path: "c" }, "No such folder."],
    ["shared_list", {}, "This page is not taking answers."],
    ["run_command", {}, "This feature is not available in published apps."],
    ["vfile_url", {}, "This feature is not available in published apps."],
    ["voices_status", {}, "This feature is not available in published apps."],
  ];
  for (const [method, args, text] of cases) assert.equal(await refusal(bridge(method, args)), text, method);
  assert.deepEqual(
    [...missed()],
    [
      ["fetch", 2],
      ["devices", 1],
      ["ask", 1],
      ["files", 1],
      ["folders", 2],
      ["shared", 1],
      ["computer", 1],
    ],
  );
  assert.equal(told.length, 9);

  // With shared collections declared, shared calls are refused uncounted.
  const sharing = visitorBridge(preview, true, () => assert.fail("counted"));
  assert.equal(await refusal(sharing.bridge("shared_op", {})), "Shared data is not shown in the preview.");
});

test("the page gets its pictures, its folder files, its fetched pictures and its own saved data", async () => {
  const { bridge, missed } = visitorBridge(preview, false, () => undefined);
  assert.equal(await bridge("storage_get", { key: "k" }), null);
  await bridge("storage_set", { key: "k", value: { a: 1 } });
  assert.deepEqual(await bridge("storage_get", { key: "k" }), { a: 1 });
  await bridge("storage_set", { key: "k", value: null });
  assert.equal(await bridge("storage_get", { key: "k" }), null);

  const listed = await bridge("vfile_list", { query: "BEACH", mime: "image/", limit: 0 });
  assert.equal(listed.count, 1);
  assert.deepEqual(listed.files[0], {
    id: 7,
    name: "Beach.png",
    mime: "image/png",
    size: 3,
    created_at: 100,
    kind: "image",
    sha256: "ab",
    description: "",
    source: "",
    tags: [],
    source_path: null,
    original_modified_at: null,
    last_opened_at: null,
    open_count: 0,
    updated_at: 100,
  });
  assert.equal((await bridge("vfile_read", { id: 7 })).content, "hi");
  assert.equal((await bridge("vfile_read", { id: 7, encoding: "base64" })).content, "aGk=");
  assert.deepEqual(await bridge("list_folders", {}), { folders: [{ name: "Photos", path: "" }] });
  const top = await bridge("folder_list", { folder: "Photos", path: "/" });
  assert.deepEqual(
    top.entries.map((e) => [e.name, e.is_dir, e.modified]),
    [
      ["b", true, null],
      ["a.JPG", false, 5],
    ],
  );
  assert.deepEqual((await bridge("folder_list", { folder: "Photos", extensions: [".png"] })).entries.length, 1);
  assert.deepEqual(
    (await bridge("folder_search", { folder: "Photos", query: "ONE b" })).results.map((r) => r.path),
    ["b/one.png"],
  );
  assert.equal((await bridge("folder_read", { folder: "Photos", path: "/b/one.png/" })).content, "hi");
  const fetched = await bridge("http_request", { url: "https://example.org/p.png", method: "get" });
  assert.deepEqual(fetched, { status: 200, headers: { "content-type": "image/png" }, body: "hi" });
  assert.equal(missed().size, 0);

  // A plain list stands for the stored pictures alone.
  const plain = visitorBridge([png], false, () => undefined);
  assert.deepEqual(await plain.bridge("list_folders", {}), { folders: [] });
});

test("missingKind sorts every method", () => {
  const table = {
    list_folders: "folders",
    folder_url: "folders",
    http_request: "fetch",
    ask: "ask",
    vfile_delete: "files",
    browse: "computer",
    list_dir: "computer",
    connector: "connectors",
    list_connectors: "connectors",
    speech_say: "devices",
    voices_list: "devices",
    media_access: "devices",
    shared_op: "shared",
    beep: "other",
  };
  for (const [method, kind] of Object.entries(table)) assert.equal(missingKind(method), kind, method);
});

test("page names, access codes, sizes and data addresses", () => {
  for (const [name, ok] of [
    ["  my-page_2 ", true],
    ["bad!", false],
    ["", false],
    ["a".repeat(60), true],
    ["a".repeat(61), false],
    ["é", false],
  ])
    assert.equal(rules.validPageName(name), ok, name);
  for (const [code, ok] of [
    ["", true],
    ["abc", false],
    ["abcd", true],
    ["x".repeat(40), true],
    ["x".repeat(41), false],
  ])
    assert.equal(rules.validAccessCode(code), ok, code);
  assert.equal(rules.formatSize(5 * 1024 * 1024), "5.0 MB");
  assert.equal(rules.formatSize(5.1 * 1024 * 1024), "5.1 MB");
  assert.equal(rules.formatSize(12.6 * 1024 * 1024), "13 MB");
  assert.equal(rules.dataUrlSize("data:image/png;base64,aGk="), 2);
  assert.equal(rules.dataUrlSize("data:image/png;base64,aA=="), 1);
  assert.equal(rules.dataUrlSize("data:image/png;base64,aGlo"), 3);
  assert.equal(rules.pictureLimit({ limit: 0 }), 5 * 1024 * 1024);
  assert.match(rules.suggestAccessCode(), /^[abcdefghjkmnpqrstuvwxyz23456789]{6}$/);
  assert.equal(rules.collectionSentence({ read: "members", write: "visitors", perVisitor: 1 }), "members");
  assert.equal(rules.collectionSentence({ read: "public", write: "owner", perVisitor: 1 }), "owner");
  assert.equal(rules.collectionSentence({ read: "owner", write: "owner", perVisitor: 1 }), "owner_private");
  assert.equal(rules.collectionSentence({ read: "public", write: "visitors", perVisitor: 1 }), "public");
  assert.equal(rules.collectionSentence({ read: "owner", write: "visitors", perVisitor: 1 }), "private");
  assert.equal(rules.pageNamed([{ slug: "Menu" }], " menu ")?.slug, "Menu");
});

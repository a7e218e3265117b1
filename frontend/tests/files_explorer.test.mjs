// The explorer's folder tree and paging, a file dropped on it while its
// first reading is still out, and the documents that wait for the next
// request: dropped ones read as text, refused over 64 MiB unsent, and a
// newer one of the same name in place of the older.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, until } from "./support/dom.mjs";

async function load(path) {
  const source = (await build({ entryPoints: [path], bundle: true, format: "esm", write: false })).outputFiles[0].text;
  return import("data:text/javascript," + encodeURIComponent(source));
}
const tree = await load("frontend/src/cards/files/files_tree.ts");
const attached = await load("frontend/src/lib/attached_files.ts");

const folder = (id, parent_id, name) => ({ id, parent_id, name, created_at: 0, updated_at: 0 });
const folders = [
  folder(1, null, "b"),
  folder(2, 1, "Inner"),
  folder(3, null, "A"),
  folder(4, 2, "deep"),
  folder(5, 1, "apple"),
];

test("the path runs from the top and the children come by name without case", () => {
  assert.deepEqual(
    tree.folderPath(folders, 4).map((f) => f.name),
    ["b", "Inner", "deep"],
  );
  assert.deepEqual(tree.folderPath(folders, null), []);
  assert.deepEqual(tree.folderPath(folders, 99), []);
  assert.deepEqual(
    tree.childFolders(folders, null).map((f) => f.name),
    ["A", "b"],
  );
  assert.deepEqual(
    tree.childFolders(folders, 1).map((f) => f.name),
    ["apple", "Inner"],
  );
  // A loop in a damaged tree ends the walk.
  const looped = [folder(1, 2, "x"), folder(2, 1, "y")];
  assert.equal(tree.folderPath(looped, 1).length, 2);
});

test("pages: the first as large as what is shown within 200 and 1000, repeats dropped", () => {
  assert.deepEqual([0, 350, 5000].map(tree.firstPageSize), [200, 350, 1000]);
  const file = (id) => ({ id, name: `f${id}` });
  assert.deepEqual(
    tree.appendPage([file(1), file(2)], [file(2), file(3)]).map((f) => f.id),
    [1, 2, 3],
  );
});

const explorer = await bundleForPage(`
  import { commandsOver } from "./frontend/src/lib/api";
  import { client } from "./frontend/src/lib/commands";
  import { openFilesCard } from "./frontend/src/cards/files/files_card";
  window.kit = { commandsOver, client, openFilesCard };
`);

test("a file dropped while the explorer's first reading is still out is listed once both answer", async () => {
  const { window } = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  window.eval(explorer);
  const stored = [];
  const file = (id, name) => ({ id, name, folder_id: null, size: 3, tags: [], open_count: 0 });
  // The first reading is answered only after the drop has been stored and
  // the list read again: its answer is the older one.
  let answerFirst;
  const first = new Promise((resolve) => (answerFirst = resolve));
  let browses = 0;
  const commands = window.kit.commandsOver(async (name) => {
    if (name === "get_settings") return { max_upload_mb: 25 };
    if (name !== "vfiles_browse") throw new Error(`unexpected ${name}`);
    const files = stored.map((n, i) => file(i + 1, n));
    if (++browses === 1) {
      await first;
      return { files: [], folders: [], next: null, total: 0 };
    }
    return { files, folders: [], next: null, total: files.length };
  });
  window.fetch = async (_url, init) => {
    stored.push(decodeURIComponent(init.headers["x-name"]));
    return { json: async () => ({ ok: true, value: { added: true } }) };
  };
  window.kit.client.setToken("t");
  window.kit.openFilesCard(commands);
  await until(() => window.document.querySelector(".files-card .files-main") && browses === 1);

  const drop = new window.Event("drop", { bubbles: true, cancelable: true });
  const notes = { name: "notes.txt", size: 3, lastModified: 5, arrayBuffer: async () => new ArrayBuffer(3) };
  Object.defineProperty(drop, "dataTransfer", { value: { types: ["Files"], files: [notes] } });
  window.document.querySelector(".files-main").dispatchEvent(drop);
  await until(() => browses === 2);
  answerFirst();
  const listed = () => [...window.document.querySelectorAll(".files-file")].map((row) => row.textContent);
  await until(() => !window.document.querySelector(".files-card[aria-busy]"));
  await settle();
  assert.equal(listed().length, 1);
  assert.match(listed()[0], /notes\.txt/);
});

test("dropped documents: text attached, no text stored, codes kept, large ones never sent", async () => {
  const sent = [];
  const services = (answer) => ({
    extract: async (_bytes, name) => {
      sent.push(name);
      if (answer instanceof Error) throw answer.message;
      return answer;
    },
    store: async () => {
      sent.push("stored");
    },
  });
  const file = (name, size = 3) => ({
    name,
    size,
    type: "",
    lastModified: 5,
    arrayBuffer: async () => new ArrayBuffer(size),
  });
  assert.deepEqual(await attached.readDroppedDocument(file("a.txt"), services("hello")), { text: "hello" });
  assert.deepEqual(await attached.readDroppedDocument(file("b.bin"), services(null)), { stored: true });
  assert.deepEqual(await attached.readDroppedDocument(file("c.pdf"), services(new Error("unreadable"))), {
    code: "unreadable",
  });
  assert.deepEqual(await attached.readDroppedDocument(file("big.txt", 64 * 1024 * 1024 + 1), services("x")), {
    code: "too_large",
  });
  assert.deepEqual(sent, ["a.txt", "b.bin", "stored", "c.pdf"]);
  assert.equal(attached.isReadAsText({ name: "photo.JPG", type: "" }), false);
  assert.equal(attached.isReadAsText({ name: "sheet.csv", type: "text/csv" }), false);
  assert.equal(attached.isReadAsText({ name: "notes.docx", type: "" }), true);

  attached.attachDocument({ name: "a.txt", text: "old" });
  attached.attachDocument({ name: "b.txt", text: "b" });
  attached.attachDocument({ name: "a.txt", text: "new" });
  assert.deepEqual(attached.takeDocuments(), [
    { name: "b.txt", text: "b" },
    { name: "a.txt", text: "new" },
  ]);
  assert.deepEqual(attached.takeDocuments(), []);
});

// The explorer's folder tree and paging, and the documents that wait for the
// next request: dropped ones read as text, refused over 64 MiB unsent, and
// a newer one of the same name in place of the older.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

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

// Dropped files: each is sent on its own with its name, time and folder as
// headers; a file above the limit is refused before it is read, except a
// picture the back end can make smaller; the answers become one line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const { dropFiles, dropSummaryLine, dropLimitBytes } = await import(
  "data:text/javascript," +
    encodeURIComponent(
      (await build({ entryPoints: ["frontend/src/lib/file_drop.ts"], bundle: true, format: "esm", write: false }))
        .outputFiles[0].text,
    )
);
const { proposedFolderName } = await import(
  "data:text/javascript," +
    encodeURIComponent(
      (
        await build({
          entryPoints: ["frontend/src/settings/shared_folders_card.tsx"],
          bundle: true,
          format: "esm",
          write: false,
          jsx: "automatic",
          jsxImportSource: "preact",
          external: ["preact", "preact/*"],
        })
      ).outputFiles[0].text.replace(
        /from "preact([^"]*)"/g,
        (_, rest) => `from "${import.meta.resolve("preact" + rest)}"`,
      ),
    )
);

const MiB = 1024 * 1024;
// A stand-in for a browser File whose bytes are never looked at.
const file = (name, size, lastModified = 86400999) => ({
  name,
  size,
  lastModified,
  arrayBuffer: async () => {
    if (size > 64 * 1024 * 1024) throw new Error(`${name} was read`);
    return name;
  },
});

test("each file goes alone with its headers and the answers are summed", async () => {
  const sent = [];
  // The 30 MiB JPEG is sent; the GIF and the 257 MiB PNG are not.
  const answers = [{ added: true }, { added: false }, "That folder no longer exists.", { added: true }];
  const send = async (bytes, headers) => {
    sent.push({ name: bytes, headers });
    const answer = answers.shift();
    if (typeof answer === "string") throw answer;
    return answer;
  };
  const files = [
    file("Résumé.txt", 10),
    file("same.txt", 10),
    file("late.txt", 10),
    file("anim.gif", 30 * MiB),
    file("photo.jpg", 30 * MiB),
    file("huge.png", 257 * MiB),
  ];
  const summary = await dropFiles(files, { send, maxUploadMb: 25, folder: 7 });
  assert.deepEqual(
    sent.map((s) => s.name),
    ["Résumé.txt", "same.txt", "late.txt", "photo.jpg"],
  );
  assert.deepEqual(sent[0].headers, { "x-name": "R%C3%A9sum%C3%A9.txt", "x-modified": "86400999", "x-folder": "7" });
  assert.deepEqual(summary, {
    added: 2,
    duplicates: 1,
    skipped: 0,
    failed: [
      "late.txt: That folder no longer exists.",
      "anim.gif: File is too large (30 MB); the limit is 25 MB.",
      "huge.png: File is too large (257 MB); the limit is 256 MB.",
    ],
  });
  assert.equal(
    dropSummaryLine(summary),
    "2 added, 1 already stored. Not added: late.txt: That folder no longer exists.; anim.gif: File is too large (30 MB); the limit is 25 MB.; huge.png: File is too large (257 MB); the limit is 256 MB.",
  );
});

test("an archive is unpacked by the back end, its progress shown and its failures named inside it", async () => {
  const sent = [];
  const listeners = new Set();
  const listen = (name, callback) => {
    assert.equal(name, "files://progress");
    listeners.add(callback);
    return () => listeners.delete(callback);
  };
  const send = async (bytes, headers, command = "vfile_drop") => {
    sent.push({ name: bytes, headers, command });
    if (command === "vfile_drop") return { added: true };
    if (bytes === "Bad.zip") throw "This is not a zip file, or it is damaged.";
    for (const callback of listeners) {
      callback({ id: "other", done: 9, total: 9 });
      callback({ id: headers["x-progress"], done: 1, total: 3 });
    }
    return {
      added: 1,
      duplicates: 1,
      skipped: 2,
      folder: 4,
      failed: ["sub/c.txt: File is too large (30 MB); the limit is 25 MB."],
    };
  };
  const shown = [];
  const summary = await dropFiles(
    [file("Trip.ZIP", 10 * MiB), file("a.txt", 3), file("Bad.zip", 10), file("Huge.zip", 1024 * MiB + 1)],
    { send, maxUploadMb: 25, folder: 3, listen, progress: (line) => shown.push(line) },
  );
  assert.deepEqual(
    sent.map((s) => [s.name, s.command]),
    [
      ["Trip.ZIP", "vfile_drop_zip"],
      ["a.txt", "vfile_drop"],
      ["Bad.zip", "vfile_drop_zip"],
    ],
  );
  assert.deepEqual(sent[0].headers, {
    "x-name": "Trip.ZIP",
    "x-progress": sent[0].headers["x-progress"],
    "x-folder": "3",
  });
  assert.notEqual(sent[0].headers["x-progress"], sent[2].headers["x-progress"]);
  assert.deepEqual(shown, ["Trip.ZIP: 1/3"]);
  assert.equal(listeners.size, 0);
  assert.deepEqual(summary, {
    added: 2,
    duplicates: 1,
    skipped: 2,
    failed: [
      "Trip.ZIP/sub/c.txt: File is too large (30 MB); the limit is 25 MB.",
      "Bad.zip: This is not a zip file, or it is damaged.",
      "Huge.zip: File is too large (1024 MB); the limit is 1024 MB.",
    ],
  });
  assert.match(dropSummaryLine(summary), /^2 added, 1 already stored\. 2 skipped\. Not added: Trip\.ZIP\/sub\/c\.txt/);
});

test("the limit is the server's for other files and 256 MiB for pictures that shrink", () => {
  const cases = [
    ["a.txt", 3, 3 * MiB],
    ["a.webp", 3, 3 * MiB],
    ["a.svg", 25, 25 * MiB],
    ["a.HEIC", 3, 256 * MiB],
    ["DSC_1.NEF", 25, 256 * MiB],
  ];
  for (const [name, mb, bytes] of cases) assert.equal(dropLimitBytes(name, mb), bytes, name);
});

test("a shared folder's proposed name is the last part of its path in the stored form", () => {
  assert.equal(proposedFolderName("/home/a/My Photos!/"), "my-photos");
  assert.equal(proposedFolderName("/home/a/Übersicht 2024"), "übersicht-2024");
  assert.equal(proposedFolderName("/"), "");
});

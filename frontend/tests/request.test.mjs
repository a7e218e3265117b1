// What a typed request carries: the app's errors since the last request, at
// most 8 and each cut to 500 characters, kept when the request is refused.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({ entryPoints: ["frontend/src/lib/request.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { noteWidgetError, pendingWidgetErrors, requestArgs } = await import(
  "data:text/javascript," + encodeURIComponent(source)
);

test("errors are capped, cut by characters, prefixed for extra windows and kept until taken", () => {
  noteWidgetError(0, "\u{1F600}".repeat(600));
  noteWidgetError(2, "x is undefined");
  for (let i = 0; i < 9; i++) noteWidgetError(0, `e${i}`);
  const first = pendingWidgetErrors();
  assert.equal(first.errors.length, 8);
  assert.equal(Array.from(first.errors[0]).length, 500);
  assert.equal(first.errors[1], "window 2: x is undefined");
  // A refused request forgets nothing.
  assert.deepEqual(pendingWidgetErrors().errors, first.errors);
  first.forget();
  assert.deepEqual(pendingWidgetErrors().errors, []);

  // An error that comes while a request is on its way stays for the next one.
  noteWidgetError(0, "a");
  const second = pendingWidgetErrors();
  noteWidgetError(1, "a");
  second.forget();
  assert.deepEqual(pendingWidgetErrors().errors, ["window 1: a"]);

  const args = requestArgs("a clock", [], "en");
  assert.deepEqual(Object.keys(args).sort(), [
    "documents",
    "images",
    "inWindow",
    "language",
    "likeApps",
    "office",
    "place",
    "scholar",
    "sheets",
    "shell",
    "skipCache",
    "stats",
    "task",
    "text",
    "theme",
    "widgetErrors",
    "window",
  ]);
});

// What the source view and the details card make of the model's words:
// line links in an explanation, and references from citations.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({ entryPoints: ["frontend/src/cards/app/app_card_text.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { explanationParagraphs, lineRange, lineStart, reference, webAddress } = await import(
  "data:text/javascript," + encodeURIComponent(source)
);

test("bold line references become ranges and other marks stay what they are", () => {
  const cases = [
    ["Lines 12\u201340", { from: 12, to: 40 }],
    ["Line 7", { from: 7, to: 7 }],
    ["lines 3-5", { from: 3, to: 5 }],
    ["Lines 9 \u2014 4", { from: 4, to: 9 }],
    ["Lines 0\u20132", null],
    ["Lines twelve", null],
    ["The main loop", null],
  ];
  for (const [bold, range] of cases) assert.deepEqual(lineRange(bold), range, bold);

  const text = "It counts.\n\n**Lines 1\u20134** set up `count` and **the state**.\r\n\r\nMore **Lines 5";
  assert.deepEqual(explanationParagraphs(text), [
    [{ kind: "text", text: "It counts." }],
    [
      { kind: "lines", text: "Lines 1\u20134", from: 1, to: 4 },
      { kind: "text", text: " set up " },
      { kind: "code", text: "count" },
      { kind: "text", text: " and " },
      { kind: "bold", text: "the state" },
      { kind: "text", text: "." },
    ],
    // Still streaming: the open mark is plain text for now.
    [{ kind: "text", text: "More **Lines 5" }],
  ]);
});

test("line starts count line feeds and stop at the end", () => {
  const code = "a\nbb\n\nccc";
  assert.deepEqual(
    [1, 2, 3, 4, 9].map((n) => lineStart(code, n)),
    [0, 2, 5, 6, 9],
  );
});

test("references read every field as text and link only web addresses", () => {
  assert.deepEqual(
    reference({
      id: "c1",
      title: " Herbs ",
      authors: ["A. Gardener", 7, { bad: 1 }],
      publisher: "Garden Press",
      published: 2021,
      accessed: "2026-01-02",
      locator: "p. 4",
      quote: "Water daily.",
      claim: "Basil needs water",
      url: "https://example.org/herbs",
    }),
    {
      title: "Herbs",
      authors: "A. Gardener, 7",
      source: "Garden Press, 2021",
      locator: "p. 4",
      accessed: "2026-01-02",
      quote: "Water daily.",
      claim: "Basil needs water",
      url: "https://example.org/herbs",
    },
  );
  assert.equal(reference({ id: "only-id" }).title, "only-id");
  assert.equal(reference("not an object").title, "");
  for (const url of ["javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "example.org", 42, null])
    assert.equal(webAddress(url), "", String(url));
  assert.equal(webAddress("HTTP://Example.org/a b"), "http://example.org/a%20b");
});

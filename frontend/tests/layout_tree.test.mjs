// Drawing a layout: adding on a side, the square's own "+", and removing
// with lifting keep whole percents and reading-order numbers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({ entryPoints: ["frontend/src/cards/layouts/layout_tree.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { addWindow, removeWindow, percentsFromWeights } = await import(
  "data:text/javascript," + encodeURIComponent(source)
);

const right = (sizes, children) => ({ split: "right", sizes, children });
const down = (sizes, children) => ({ split: "down", sizes, children });

test("adding beside a window halves its share", () => {
  const two = addWindow(0, [], "right");
  assert.deepEqual(two, right([50, 50], [0, 1]));
  assert.deepEqual(addWindow(two, [1], "right"), right([50, 25, 25], [0, 1, 2]));
  assert.deepEqual(addWindow(two, [0], "above"), right([50, 50], [down([50, 50], [0, 1]), 2]));
});

test("the square's own + adds one more equal share", () => {
  assert.deepEqual(addWindow(right([50, 50], [0, 1]), [], "right"), right([34, 33, 33], [0, 1, 2]));
  assert.deepEqual(addWindow(right([50, 50], [0, 1]), [], "below"), down([50, 50], [right([50, 50], [0, 1]), 2]));
});

test("removing lifts a lone same-way split into the grandparent", () => {
  const tree = right([50, 50], [0, down([50, 50], [right([50, 50], [1, 2]), 3])]);
  assert.deepEqual(removeWindow(tree, [1, 1]), right([50, 25, 25], [0, 1, 2]));
  assert.deepEqual(removeWindow(right([50, 50], [0, 1]), [0]), 0);
  assert.deepEqual(removeWindow(right([40, 30, 30], [0, 1, 2]), [1]), right([57, 43], [0, 1]));
});

test("percents of zero weights share the points round by round", () => {
  assert.deepEqual(percentsFromWeights([0, 0, 0]), [34, 33, 33]);
  assert.deepEqual(percentsFromWeights([1, 1, 1]), [34, 33, 33]);
});

// How the stage follows "agent://split" and moves a border between windows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({ entryPoints: ["frontend/src/stage/tiling.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { emptyScreen, followSplit, freshScreen, movedBorder, nearestSide } = await import(
  "data:text/javascript," + encodeURIComponent(source)
);

const row = (...children) => ({ split: "right", sizes: children.map(() => 100 / children.length), children });

test("a closed window's successors move up and windows beyond the tree are dropped", () => {
  let view = emptyScreen();
  for (const n of [1, 2, 3])
    view = followSplit(view, {
      columns: 4,
      tree: row(0, ...[1, 2, 3].slice(0, n)),
      pending: null,
      index: n,
      id: `p${n}`,
      title: `W${n}`,
    });
  view = followSplit(view, { columns: 0, tree: row(0, 1, 2), pending: { beside: 2, side: "below" }, close: 2 });
  assert.deepEqual(view.windows, { 1: { id: "p1", title: "W1" }, 2: { id: "p3", title: "W3" } });
  assert.equal(view.columns, 4);
  assert.deepEqual(view.pending, { beside: 2, side: "below" });

  // A layout without a page changes the arrangement only; a smaller tree drops the rest.
  view = followSplit(view, { columns: 2, tree: row(0, 1), pending: null });
  assert.deepEqual(Object.keys(view.windows), ["1"]);
  assert.equal(view.columns, 2);
  // An id without an index is window 1's page.
  assert.deepEqual(followSplit(view, { id: "q", title: "Q" }).windows[1], { id: "q", title: "Q" });
});

test("a fresh start empties window 0 and keeps the extra windows only when told", () => {
  let view = followSplit(emptyScreen(), {
    columns: 3,
    tree: row(0, 1, 2),
    pending: null,
    index: 1,
    id: "p1",
    title: "W1",
  });
  view = { ...view, app: { id: "a", title: "App" } };
  const kept = freshScreen(view, true);
  assert.equal(kept.app, null);
  assert.deepEqual([kept.tree, kept.windows], [view.tree, view.windows]);
  const cleared = freshScreen(view, false);
  assert.deepEqual(cleared, { ...emptyScreen(), columns: 3 });
});

test("a moved border keeps both neighbours at least 5% and the others as they were", () => {
  assert.deepEqual(movedBorder([34, 33, 33], 1, 50), [34, 16, 50]);
  assert.deepEqual(movedBorder([34, 33, 33], 1, 0), [34, 5, 61]);
  assert.deepEqual(movedBorder([50, 50], 0, 99), [95, 5]);
  assert.equal(nearestSide(0.9, 0.5), "right");
  assert.equal(nearestSide(0.5, 0.05), "above");
});

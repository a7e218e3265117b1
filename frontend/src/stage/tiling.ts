// The arrangement of a task's windows as "agent://split" carries it, and the
// arithmetic the stage needs to follow and change it.

import type { Place } from "../lib/api";

export type { Place };
export type Side = Place["side"];
export type TileNode = number | { split: "right" | "down"; sizes: number[]; children: TileNode[] };

export type Pane = { id: string; title: string; app?: number | null }; // app: the saved app it is

export type ScreenView = {
  columns: number;
  tree: TileNode;
  pending: Place | null;
  windows: Record<number, Pane>; // the extra windows by number
  app: Pane | null; // window 0
};

export const emptyScreen = (): ScreenView => ({ columns: 4, tree: 0, pending: null, windows: {}, app: null });

export function leaves(node: TileNode): number[] {
  return typeof node === "number" ? [node] : node.children.flatMap(leaves);
}

// The number of extra windows the tree arranges.
export const windowCount = (view: ScreenView) => Math.max(0, ...leaves(view.tree));

type SplitPayload = {
  columns?: number;
  tree?: TileNode;
  pending?: Place | null;
  index?: number;
  id?: string;
  title?: string;
  close?: number | "all";
};

// The view after one "agent://split": columns when given and not zero, tree
// and waiting room when a tree is given, the page of one window when an id
// is given, and a closed window's successors moved up one number.
export function followSplit(view: ScreenView, payload: SplitPayload): ScreenView {
  const next: ScreenView = { ...view, windows: { ...view.windows } };
  if (payload.columns) next.columns = payload.columns;
  if (typeof payload.close === "number") {
    const moved: Record<number, Pane> = {};
    for (const [key, pane] of Object.entries(next.windows)) {
      const n = Number(key);
      if (n < payload.close) moved[n] = pane;
      else if (n > payload.close) moved[n - 1] = pane;
    }
    next.windows = moved;
  }
  if (payload.tree !== undefined) {
    next.tree = payload.tree;
    next.pending = payload.pending ?? null;
  }
  if (typeof payload.id === "string") next.windows[payload.index ?? 1] = { id: payload.id, title: payload.title ?? "" };
  const count = windowCount(next);
  for (const key of Object.keys(next.windows)) if (Number(key) > count) delete next.windows[Number(key)];
  return next;
}

// The view after "agent://fresh": the conversation starts again, so window 0
// is empty; the extra windows stay when the back end keeps them.
export function freshScreen(view: ScreenView, keep: boolean): ScreenView {
  if (keep) return { ...view, app: null };
  return { ...emptyScreen(), columns: view.columns };
}

// The sizes of a split after the border between children `at` and `at + 1`
// moved to `percent` of the split, both keeping at least `least`.
export function movedBorder(sizes: number[], at: number, percent: number, least = 5): number[] {
  const before = sizes.slice(0, at).reduce((a, b) => a + b, 0);
  const pair = sizes[at] + sizes[at + 1];
  const first = Math.round(Math.min(Math.max(percent - before, least), pair - least));
  const out = sizes.slice();
  out[at] = first;
  out[at + 1] = pair - first;
  return out;
}

// The side of a box nearest to a point in it, as fractions of its size.
export function nearestSide(x: number, y: number): Side {
  const distances: [Side, number][] = [
    ["left", x],
    ["right", 1 - x],
    ["above", y],
    ["below", 1 - y],
  ];
  distances.sort((a, b) => a[1] - b[1]);
  return distances[0][0];
}

// Editing a drawn layout tree without the page, so the card and the tests
// share one set of rules. Every edit answers a new, renumbered tree.

export type LayoutNode = number | { split: "right" | "down"; sizes: number[]; children: LayoutNode[] };
export type Side = "left" | "right" | "above" | "below";

const axisOf = (side: Side): "right" | "down" => (side === "left" || side === "right" ? "right" : "down");
const goesBefore = (side: Side) => side === "left" || side === "above";

// Whole percents adding up to 100: each exact share rounded down, the
// missing points to the largest remainders first (ties in order).
export function percentsFromWeights(weights: number[]): number[] {
  if (weights.length === 0) return [];
  const total = weights.reduce((a, b) => a + b, 0) || 1;
  const exact = weights.map((w) => (w * 100) / total);
  const out = exact.map(Math.floor);
  let missing = 100 - out.reduce((a, b) => a + b, 0);
  const order = exact
    .map((value, index) => ({ index, rest: value - Math.floor(value) }))
    .sort((a, b) => b.rest - a.rest || a.index - b.index);
  for (let k = 0; missing > 0; k = (k + 1) % order.length, missing--) out[order[k].index]++;
  return out;
}

// Windows numbered 0, 1, 2, … in reading order.
export function renumber(tree: LayoutNode): LayoutNode {
  let next = 0;
  const walk = (node: LayoutNode): LayoutNode =>
    typeof node === "number" ? next++ : { ...node, sizes: [...node.sizes], children: node.children.map(walk) };
  return walk(tree);
}

export function windowCount(tree: LayoutNode): number {
  return typeof tree === "number" ? 1 : tree.children.reduce((n: number, c) => n + windowCount(c), 0);
}

type Split = Exclude<LayoutNode, number>;

function clone(tree: LayoutNode): LayoutNode {
  return JSON.parse(JSON.stringify(tree));
}

function nodeAt(tree: LayoutNode, path: number[]): LayoutNode {
  return path.reduce((node, i) => (node as Split).children[i], tree);
}

// The new window takes a number no other has until the tree is renumbered.
const NEW = -1;

export function addWindow(tree: LayoutNode, path: number[], side: Side): LayoutNode {
  const root = clone(tree);
  const axis = axisOf(side);
  const before = goesBefore(side);
  const parent = path.length > 0 ? (nodeAt(root, path.slice(0, -1)) as Split) : null;
  const node = nodeAt(root, path);
  if (parent && parent.split === axis) {
    const i = path[path.length - 1];
    const weights = [...parent.sizes];
    const half = weights[i] / 2;
    weights.splice(i, 1, half, half);
    parent.children.splice(before ? i : i + 1, 0, NEW);
    parent.sizes = percentsFromWeights(weights);
    return renumber(root);
  }
  if (typeof node !== "number" && node.split === axis) {
    const share = 100 / node.children.length;
    const weights = before ? [share, ...node.sizes] : [...node.sizes, share];
    node.children = before ? [NEW, ...node.children] : [...node.children, NEW];
    node.sizes = percentsFromWeights(weights);
    return renumber(root);
  }
  const replacement: LayoutNode = { split: axis, sizes: [50, 50], children: before ? [NEW, node] : [node, NEW] };
  if (!parent) return renumber(replacement);
  parent.children[path[path.length - 1]] = replacement;
  return renumber(root);
}

export function removeWindow(tree: LayoutNode, path: number[]): LayoutNode {
  if (path.length === 0) return clone(tree);
  const root = clone(tree);
  const parentPath = path.slice(0, -1);
  const parent = nodeAt(root, parentPath) as Split;
  const i = path[path.length - 1];
  parent.children.splice(i, 1);
  parent.sizes.splice(i, 1);
  if (parent.children.length >= 2) {
    parent.sizes = percentsFromWeights(parent.sizes);
    return renumber(root);
  }
  const only = parent.children[0];
  if (parentPath.length === 0) return renumber(only);
  const grand = nodeAt(root, parentPath.slice(0, -1)) as Split;
  const at = parentPath[parentPath.length - 1];
  if (typeof only !== "number" && only.split === grand.split) {
    const share = grand.sizes[at];
    grand.children.splice(at, 1, ...only.children);
    const weights = [...grand.sizes];
    weights.splice(at, 1, ...only.sizes.map((s) => (s * share) / 100));
    grand.sizes = percentsFromWeights(weights);
  } else {
    grand.children[at] = only;
  }
  return renumber(root);
}

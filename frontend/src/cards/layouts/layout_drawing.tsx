// What the Layouts card draws: a layout tree as boxes in the proportions of
// its sizes (with "+" and "✕" on each window while it is edited) and one row
// of the saved layouts' list.
import type { LayoutEntry, LayoutTree } from "../../lib/api";
import { formatDay, t } from "../../lib/i18n";
import { type Side } from "./layout_tree";

export const SIDES: Side[] = ["left", "right", "above", "below"];

export type Editing = {
  onAdd: (path: number[], side: Side) => void;
  onRemove: (path: number[]) => void;
  removable: boolean;
};

// A tree drawn as boxes in the proportions of its sizes; with `edit`, each
// window offers a "+" on its sides and an "✕".
export function Drawing({
  node,
  path,
  edit,
  numbers,
}: {
  node: LayoutTree;
  path: number[];
  edit?: Editing;
  numbers: boolean;
}) {
  if (typeof node === "number") {
    return (
      <div class="layout-pane" data-window={node}>
        {numbers && <span class="layout-pane-number">{node}</span>}
        {edit &&
          SIDES.map((side) => (
            <button
              key={side}
              type="button"
              class={`layout-add layout-add-${side}`}
              title={t(`layout.add_${side}_of`)}
              aria-label={t(`layout.add_${side}_of`)}
              onClick={() => edit.onAdd(path, side)}
            >
              +
            </button>
          ))}
        {edit?.removable && (
          <button
            type="button"
            class="layout-remove"
            title={t("layout.remove_window", { n: node })}
            aria-label={t("layout.remove_window", { n: node })}
            onClick={() => edit.onRemove(path)}
          >
            ✕
          </button>
        )}
      </div>
    );
  }
  return (
    <div class={`layout-split ${node.split === "right" ? "across" : "down"}`}>
      {node.children.map((child, i) => (
        <div key={i} class="layout-cell" style={{ flex: `${node.sizes[i] ?? 0} 1 0` }}>
          <Drawing node={child} path={[...path, i]} edit={edit} numbers={numbers} />
        </div>
      ))}
    </div>
  );
}

export function Row(props: {
  entry: LayoutEntry;
  selected: boolean;
  onChoose: () => void;
  onDelete: () => void;
  onMove: (step: number) => void;
}) {
  const { entry } = props;
  const line =
    entry.windows === 1
      ? t("layout.row_line_one", { saved: formatDay(entry.saved) })
      : t("layout.row_line", { n: entry.windows, saved: formatDay(entry.saved) });
  return (
    <li
      class="layout-row"
      role="option"
      tabIndex={0}
      aria-selected={props.selected}
      data-name={entry.name}
      onClick={props.onChoose}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") props.onChoose();
        else if (e.key === "ArrowDown") props.onMove(1);
        else if (e.key === "ArrowUp") props.onMove(-1);
        else if (e.key === "Delete") props.onDelete();
        else return;
        e.preventDefault();
      }}
    >
      <div class="layout-thumb" aria-hidden="true">
        <Drawing node={entry.tree} path={[]} numbers={false} />
      </div>
      <div class="layout-row-text">
        <span class="layout-row-name">{entry.name}</span>
        <span class="layout-row-line">{line}</span>
      </div>
      <button
        type="button"
        class="icon-button layout-row-delete"
        title={t("layout.delete_named", { name: entry.name })}
        aria-label={t("layout.delete_named", { name: entry.name })}
        tabIndex={-1}
        onClick={(e) => {
          e.stopPropagation();
          props.onDelete();
        }}
      >
        ✕
      </button>
    </li>
  );
}

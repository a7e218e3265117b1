// The Layouts card: the saved layouts on the left, a square on the right in
// which a new layout is drawn by adding windows on the sides of others. The
// layouts live in the back end; the card redraws from each answered list.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, LayoutEntry, LayoutTree } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, useBusy } from "../../kit/card";
import { closeCard, showCard } from "../../kit/host";
import {
  currentLayout,
  deleteLayout,
  exportLayout,
  importLayout,
  offerUndo,
  openLayout,
  restoreLayout,
  saveAsking,
  askLayoutName,
  showError,
  type PendingUndo,
} from "./layout_actions";
import { flash } from "../../kit/caption";
import { addWindow, removeWindow, renumber, windowCount } from "./layout_tree";
import { Drawing, Row, SIDES, type Editing } from "./layout_drawing";

const sameTree = (a: LayoutTree, b: LayoutTree) => JSON.stringify(a) === JSON.stringify(b);
export function LayoutsCard({
  commands,
  initial,
  onClose,
}: {
  commands: Api;
  initial: LayoutEntry[];
  onClose: () => void;
}) {
  const [list, setList] = useState(initial);
  const [selected, setSelected] = useState<string | null>(null);
  const [tree, setTree] = useState<LayoutTree>(0);
  const [undo, setUndo] = useState<PendingUndo | null>(null);
  const [busy, run] = useBusy();
  const rows = useRef<HTMLUListElement>(null);
  const current = currentLayout();

  // A pending undo outlives the card: closing it in any way moves the undo
  // to the caption for the time that is left.
  const undoRef = useRef(undo);
  undoRef.current = undo;
  useEffect(() => () => void (undoRef.current && offerUndo(commands, undoRef.current)), []);
  useEffect(() => {
    if (!undo) return;
    const timer = setTimeout(() => setUndo((shown) => (shown === undo ? null : shown)), undo.until - Date.now());
    return () => clearTimeout(timer);
  }, [undo]);

  const entryNamed = (name: string | null, from = list) => from.find((e) => e.name === name) ?? null;

  // Reloads the list; `select` chooses that layout and, with `draw`, shows its tree.
  const reload = async (select: string | null, draw = false) => {
    const fresh = await commands.layout_list();
    setList(fresh);
    const entry = entryNamed(select, fresh);
    setSelected(entry ? entry.name : null);
    if (entry && draw) setTree(renumber(entry.tree));
  };
  const act = (work: () => Promise<unknown>) =>
    run(async () => {
      try {
        await work();
      } catch (failure) {
        showError(failure);
      }
    });

  const choose = (entry: LayoutEntry) => {
    setSelected(entry.name);
    setTree(renumber(entry.tree));
  };
  const move = (from: number, step: number) => {
    const items = rows.current?.querySelectorAll<HTMLElement>(".layout-row");
    items?.[Math.min(Math.max(from + step, 0), items.length - 1)]?.focus();
  };
  const remove = (entry: LayoutEntry) =>
    act(async () => {
      const pending = await deleteLayout(commands, entry.name);
      if (!pending) return;
      setUndo(pending);
      await reload(selected === entry.name ? null : selected);
    });
  const restore = (pending: PendingUndo) =>
    act(async () => {
      setUndo(null);
      const name = await restoreLayout(commands, pending.text);
      if (name) await reload(name);
    });
  const saveDrawing = () =>
    act(async () => {
      const name = await askLayoutName(selected ?? "", windowCount(tree), false);
      if (!name) return;
      const saved = await saveAsking(name, (onConflict) => commands.layout_save_design({ name, tree, onConflict }));
      if (saved === null) return;
      await reload(saved);
      flash(t("layout.saved", { name: saved }));
    });
  const saveCurrent = () =>
    act(async () => {
      if (!current) return;
      const name = await askLayoutName(current.suggested, current.windows, false);
      if (!name) return;
      const saved = await saveAsking(name, (onConflict) =>
        commands.layout_save({ task: current.task, screen: current.screen, name, onConflict }),
      );
      if (saved === null) return;
      await reload(saved, true);
      flash(t("layout.saved", { name: saved }));
    });
  const importFile = () =>
    act(async () => {
      const name = await importLayout(commands);
      if (name) await reload(name, true);
    });
  const use = () => {
    const entry = entryNamed(selected);
    const target = entry && sameTree(renumber(entry.tree), tree) ? { name: entry.name } : { tree };
    onClose();
    void openLayout(commands, target);
  };

  const count = windowCount(tree);
  const edit: Editing = {
    onAdd: (path, side) => setTree((old) => addWindow(old, path, side)),
    onRemove: (path) => setTree((old) => removeWindow(old, path)),
    removable: count > 1,
  };
  const subline = undo
    ? null
    : list.length === 0
      ? t("layout.none_yet")
      : list.length === 1
        ? t("layout.count_one")
        : t("layout.count", { n: list.length });

  return (
    <Card
      title={t("layout.heading")}
      class="layouts-card"
      onClose={onClose}
      busy={busy}
      actions={
        <>
          <button type="button" class="button primary" name="use" onClick={use}>
            {t("layout.use")}
          </button>
          <button type="button" class="button" name="done" onClick={onClose}>
            {t("layout.done")}
          </button>
        </>
      }
    >
      <p class="layouts-subline" role="status">
        {undo ? (
          <>
            <span>{t("layout.deleted", { name: undo.name })}</span>
            <button type="button" class="button small" name="undo" onClick={() => restore(undo)}>
              {t("caption.undo")}
            </button>
          </>
        ) : (
          subline
        )}
      </p>
      <div class="layouts-columns">
        <div class="layouts-list">
          {list.length === 0 ? (
            <p class="empty">{t("layout.none")}</p>
          ) : (
            <ul ref={rows} class="layout-rows" role="listbox" aria-label={t("layout.list_label")}>
              {list.map((entry, i) => (
                <Row
                  key={entry.name}
                  entry={entry}
                  selected={entry.name === selected}
                  onChoose={() => choose(entry)}
                  onDelete={() => remove(entry)}
                  onMove={(step) => move(i, step)}
                />
              ))}
            </ul>
          )}
          <div class="layouts-buttons">
            <button type="button" class="button small" name="import" onClick={importFile}>
              {t("layout.import")}
            </button>
            <button
              type="button"
              class="button small"
              name="export"
              disabled={!entryNamed(selected)}
              onClick={() => selected && act(() => exportLayout(commands, selected))}
            >
              {t("layout.export")}
            </button>
            <button
              type="button"
              class="button small"
              name="save_current"
              disabled={!current}
              title={current ? t("layout.save_current_hint") : t("layout.need_two")}
              onClick={saveCurrent}
            >
              {t("layout.save_current")}
            </button>
          </div>
        </div>
        <div class="layouts-drawing" aria-label={t("layout.drawing_label")} role="group">
          <div class="layout-square">
            <Drawing node={tree} path={[]} edit={count > 1 ? edit : undefined} numbers={true} />
            {SIDES.map((side) => (
              <button
                key={side}
                type="button"
                class={`layout-outer-add layout-outer-${side}`}
                title={t(`layout.add_${side}`)}
                aria-label={t(`layout.add_${side}`)}
                onClick={() => setTree((old) => addWindow(old, [], side))}
              >
                +
              </button>
            ))}
          </div>
          <div class="layouts-buttons">
            <button type="button" class="button small" name="reset" onClick={() => setTree(0)}>
              {t("layout.reset")}
            </button>
            <button
              type="button"
              class="button small primary"
              name="save_drawing"
              disabled={count < 2}
              title={count < 2 ? t("layout.save_needs_two") : undefined}
              onClick={saveDrawing}
            >
              {t("layout.save")}
            </button>
          </div>
        </div>
      </div>
    </Card>
  );
}

// Lists first: a list that cannot be read shows its error and opens no card.
export async function openLayoutsCard(commands: Api): Promise<void> {
  try {
    const list = await commands.layout_list();
    showCard(<LayoutsCard commands={commands} initial={list} onClose={closeCard} />);
  } catch (failure) {
    showError(failure);
  }
}

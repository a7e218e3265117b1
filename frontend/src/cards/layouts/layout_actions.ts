// What the "/layout" line command and the Layouts card both do with saved
// layouts: save the screen in front (asking the name and what to do with a
// taken one), open a layout after making way, delete with an undo in the
// caption, import and export. Messages go to the caption.
import type { Api, LayoutTree, OnConflict, ScreenShown } from "../../lib/api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { flash } from "../../kit/caption";
import { askChoice, askName } from "../../kit/question";
import { turnRunning } from "../../answer/conversation_store";
import { promptsOfTask } from "../../prompts/app_prompts";
import { frontAppChanged } from "../../prompts/prompts_button";
import { isFresh, makeWay } from "../../stage/make_way";
import { shownScreen } from "../../stage/screens";
import { leaves } from "../../stage/tiling";
import { errorText } from "../../kit/command";

export const UNDO_MS = 15_000;
const SUGGESTED_NAME_MAX = 60;

export const showError = (failure: unknown) => flash(errorText(failure), { error: true });

export const windowsText = (n: number) => (n === 1 ? t("layout.windows_one") : t("layout.windows", { n }));

export type CurrentLayout = { task: number; screen: ScreenShown; windows: number; suggested: string };

// The screen in front as a layout: an app in window 0 and at least one window
// beside it.
export function currentLayout(): CurrentLayout | null {
  const view = shownScreen();
  const extra = Math.max(0, ...leaves(view.tree));
  if (!view.app || extra === 0) return null;
  const titles = [
    view.app.title,
    ...leaves(view.tree)
      .filter((n) => n > 0)
      .map((n) => view.windows[n]?.title ?? ""),
  ];
  return {
    task: frontTask(),
    screen: { kind: "widget", id: view.app.id, title: view.app.title },
    windows: extra + 1,
    suggested: titles.filter(Boolean).join(" + ").slice(0, SUGGESTED_NAME_MAX),
  };
}

// Saves under `name`, asking what to do when the name is taken; answers the
// name saved under, or null when the person cancelled.
export async function saveAsking(
  name: string,
  save: (policy: OnConflict) => Promise<string | null>,
): Promise<string | null> {
  const saved = await save("ask");
  if (saved !== null) return saved;
  const choice = await askChoice(t("layout.exists", { name }), undefined, [
    { id: "keep_both", label: t("layout.keep_both"), hint: t("layout.keep_both_hint") },
    { id: "replace", label: t("layout.replace"), hint: t("layout.replace_hint"), focus: true },
  ]);
  return choice ? save(choice) : null;
}

export function askLayoutName(value: string, windows: number, withSub: boolean): Promise<string | null> {
  return askName({
    heading: t("layout.save_heading"),
    label: t("layout.name"),
    value,
    placeholder: windowsText(windows),
    sub: withSub ? windowsText(windows) : undefined,
    confirm: t("layout.save"),
  });
}

// The screen in front saved as a layout; answers the name saved under, or
// null when nothing was saved. Errors are shown, not thrown.
export async function saveCurrentLayout(commands: Api, given?: string): Promise<string | null> {
  const current = currentLayout();
  if (!current) {
    flash(t("layout.need_two"), { error: true });
    return null;
  }
  const name = given || (await askLayoutName(current.suggested, current.windows, true));
  if (!name) return null;
  try {
    const saved = await saveAsking(name, (onConflict) =>
      commands.layout_save({ task: current.task, screen: current.screen, name, onConflict }),
    );
    if (saved !== null) flash(t("layout.saved", { name: saved }));
    return saved;
  } catch (failure) {
    showError(failure);
    return null;
  }
}

export type OpenTarget = { name: string } | { tree: LayoutTree };

// Opens a layout as a fresh conversation: in a new task when the one in
// front must make way, else in the task in front, first offering to save
// windows that opening would lose. The layout's request joins the task's
// requests.
export async function openLayout(commands: Api, target: OpenTarget): Promise<void> {
  const before = frontTask();
  const task = makeWay(before);
  try {
    if (task === before && !turnRunning(task) && (await commands.layout_unsaved_tiles({ task }))) {
      const choice = await askChoice(t("layout.unsaved"), t("layout.unsaved_sub"), [
        { id: "save", label: t("layout.save_first"), focus: true },
        { id: "open", label: t("layout.open_anyway") },
      ]);
      if (!choice) return;
      if (choice === "save" && (await saveCurrentLayout(commands)) === null) return;
    }
    // Only this task's own turn stands in the way; another task's may run on.
    if (turnRunning(task)) {
      flash(t("layout.still_working"), { error: true });
      return;
    }
    if (!isFresh(task)) await commands.new_conversation({ task });
    const opened =
      "name" in target
        ? await commands.layout_open({ task, name: target.name })
        : await commands.layout_open_design({ task, tree: target.tree });
    promptsOfTask(task).joined(opened.prompt);
    frontAppChanged();
  } catch (failure) {
    showError(failure);
  }
}

export type PendingUndo = { name: string; text: string; until: number };

// The deleted layout's text for `layout_restore`; answers the restored name.
export async function restoreLayout(commands: Api, text: string): Promise<string | null> {
  try {
    const restored = await commands.layout_restore({ text });
    flash(t("layout.back", { name: restored.name }));
    return restored.name;
  } catch (failure) {
    showError(failure);
    return null;
  }
}

// "Deleted …" with "Undo" in the caption until the undo expires.
export function offerUndo(commands: Api, pending: PendingUndo): void {
  const left = pending.until - Date.now();
  if (left <= 0) return;
  flash(t("layout.deleted", { name: pending.name }), {
    action: { label: t("caption.undo"), run: () => void restoreLayout(commands, pending.text) },
    ms: left,
  });
}

export async function deleteLayout(commands: Api, name: string): Promise<PendingUndo | null> {
  try {
    const text = await commands.layout_delete({ name });
    return { name, text, until: Date.now() + UNDO_MS };
  } catch (failure) {
    showError(failure);
    return null;
  }
}

export async function exportLayout(commands: Api, name: string): Promise<void> {
  try {
    const path = await commands.layout_export({ name });
    if (path !== null) flash(t("layout.exported", { path }));
  } catch (failure) {
    showError(failure);
  }
}

// Answers the imported name, or null when nothing was imported.
export async function importLayout(commands: Api): Promise<string | null> {
  try {
    const imported = await commands.layout_import();
    if (!imported) return null;
    flash(t(imported.renamed ? "layout.imported_renamed" : "layout.imported", { name: imported.name }));
    return imported.name;
  } catch (failure) {
    showError(failure);
    return null;
  }
}

// The File menu's single-app entries: save what the task in front shows as
// an app file, export it (as an app file or as a plain web page), open an
// app file onto the screen, and import one into the library, asking a
// keyword when the file does not carry its request. Messages go to the
// caption; a cancelled dialog says nothing.
import type { Api, ScreenRecord } from "../../lib/api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { flash } from "../../kit/caption";
import { askName } from "../../kit/question";
import { conversation } from "../../answer/conversation_store";
import { pageUrl } from "../../stage/browser_frame";
import { shownApp } from "../../stage/screens";
import { errorText } from "../../kit/command";

const showError = (failure: unknown) => flash(errorText(failure), { error: true });

// What window 0 of the task in front shows: its app, else the page in the
// browser view, else the newest answer in words.
export function shownRecord(task = frontTask()): ScreenRecord | null {
  const app = shownApp();
  if (app) return { kind: "widget", id: app.id, title: app.title };
  const url = pageUrl(task);
  if (url) return { kind: "url", url };
  const last = conversation(task).turns.at(-1);
  const text = (last?.parts ?? [])
    .map((part) => (part.kind === "text" ? part.text : ""))
    .join("")
    .trim();
  return text ? { kind: "text", text } : null;
}

async function writeShown(write: (task: number, screen: ScreenRecord) => Promise<string | null>, done: string) {
  const task = frontTask();
  const screen = shownRecord(task);
  if (!screen) {
    flash(t("appfile.nothing_shown"), { error: true });
    return;
  }
  try {
    const path = await write(task, screen);
    if (path !== null) flash(t(done, { path }));
  } catch (failure) {
    showError(failure);
  }
}

export const saveShownApp = (commands: Api) =>
  writeShown((task, screen) => commands.save_app({ task, screen }), "appfile.saved");

export const exportShownPage = (commands: Api) =>
  writeShown((task, screen) => commands.export_answer({ task, screen }), "appfile.exported");

export async function exportLibraryApp(commands: Api, id: number): Promise<void> {
  try {
    const path = await commands.export_app({ id });
    if (path !== null) flash(t("appfile.exported", { path }));
  } catch (failure) {
    showError(failure);
  }
}

// The app on the task's screen, as the library keeps it.
export async function exportShownApp(commands: Api): Promise<void> {
  try {
    const id = await commands.task_app({ task: frontTask() });
    if (id === null) {
      flash(t("msg.open_app_first"), { error: true });
      return;
    }
    await exportLibraryApp(commands, id);
  } catch (failure) {
    showError(failure);
  }
}

export async function openAppFile(commands: Api): Promise<void> {
  try {
    await commands.open_app({ task: frontTask() });
  } catch (failure) {
    showError(failure);
  }
}

export async function importAppFile(commands: Api): Promise<void> {
  try {
    const picked = await commands.import_app_pick();
    if (!picked) return;
    const keyword =
      picked.prompt.trim() ||
      (await askName({
        heading: t("appfile.keyword_heading"),
        sub: t("appfile.keyword_sub"),
        label: t("appfile.keyword_label"),
        value: picked.title,
        confirm: t("appfile.keyword_confirm"),
      }));
    if (!keyword) return;
    const title = await commands.import_app_save({ path: picked.path, keyword });
    flash(t("appfile.imported", { title }));
  } catch (failure) {
    showError(failure);
  }
}

// The print window opens with the system's print dialog, where the person
// saves a PDF document or prints; an app is printed as it looks now.
export async function printShown(commands: Api, snapshot: (task: number) => Promise<string | null>): Promise<void> {
  const task = frontTask();
  const screen = shownRecord(task);
  if (!screen) {
    flash(t("appfile.nothing_to_print"), { error: true });
    return;
  }
  try {
    const html = screen.kind === "widget" ? await snapshot(task) : null;
    await commands.export_pdf(html ? { task, screen, html } : { task, screen });
  } catch (failure) {
    showError(failure);
  }
}

// Each task's screen as the stage keeps it: what window 0 and the extra
// windows show, who follows it, and moving an app between tasks.
import type { Api } from "../lib/api";
import { addTask, closeTask, frontTask, onTasks } from "../lib/front_task";
import { conversation } from "../answer/conversation_store";
import { promptsOfTask } from "../prompts/app_prompts";
import { frontAppChanged } from "../prompts/prompts_button";
import { emptyScreen, windowCount, type Pane, type ScreenView } from "./tiling";
import { toastError } from "../kit/command";

export const DRAG_TYPE = "application/x-doskel-window";
// A task dragged out of the task list carries its number under this type.
export const TASK_DRAG_TYPE = "application/x-doskel-task";
export const KEY_STEP = 5;

// The back end fills a window the person added with a placeholder page
// titled "Window <n>" (not translated); it says nothing of how to fill it.
export const isPlaceholder = (pane: Pane, n: number) => pane.title === `Window ${n}`;

// Each task's screen; the line commands and the window's layout ask for the
// one in front.
const screens = new Map<number, ScreenView>();
export const screenOf = (task: number): ScreenView => screens.get(task) ?? emptyScreen();
// The app window 0 of any task shows, for the task list's names and drags;
// the empty page left where an app was set aside is none.
export const taskApp = (task: number): Pane | null => {
  const app = screenOf(task).app;
  return app && !isPlaceholder(app, 0) ? app : null;
};
const anyScreenWatchers = new Set<() => void>();
export function onAnyScreen(watch: () => void): () => void {
  anyScreenWatchers.add(watch);
  return () => anyScreenWatchers.delete(watch);
}
export const shownScreen = (): ScreenView => screenOf(frontTask());
export const shownWindowCount = () => windowCount(shownScreen());
// Each mounted stage's way to draw again from its task's screen as kept
// here (emptied, or an app renamed).
export const redraws = new Map<number, () => void>();
// Those who follow what window 0 of the task in front shows (the prompts button).
const appWatchers = new Set<() => void>();
export function onShownApp(watch: () => void): () => void {
  appWatchers.add(watch);
  return () => appWatchers.delete(watch);
}
// Those who follow whether anything is on screen (the main window's layout).
const screenWatchers = new Set<() => void>();
export function onScreenShown(watch: () => void): () => void {
  screenWatchers.add(watch);
  return () => screenWatchers.delete(watch);
}
export const taskScreenEmpty = (task: number) => screenOf(task).app === null && windowCount(screenOf(task)) === 0;
export const screenEmpty = () => taskScreenEmpty(frontTask());
export function show(task: number, next: ScreenView): ScreenView {
  const before = screenOf(task).app;
  screens.set(task, next);
  for (const watch of anyScreenWatchers) watch();
  if (task !== frontTask()) return next;
  if (next.app?.id !== before?.id) for (const watch of appWatchers) watch();
  for (const watch of screenWatchers) watch();
  return next;
}
// Another task in front shows another screen.
let frontBefore = frontTask();
onTasks(() => {
  if (frontTask() === frontBefore) return;
  frontBefore = frontTask();
  for (const watch of appWatchers) watch();
  for (const watch of screenWatchers) watch();
});

// Window 0 shows what it showed before any page, and no extra window is left.
export function clearStage(task = frontTask()): void {
  show(task, emptyScreen());
  redraws.get(task)?.();
}
// Window 0's app is shown under a new name.
export function retitleApp(task: number, title: string): void {
  const view = screenOf(task);
  if (!view.app) return;
  show(task, { ...view, app: { ...view.app, title } });
  redraws.get(task)?.();
}
// A closed task's screen is forgotten.
export function forgetScreen(task: number): void {
  screens.delete(task);
}
export const appOnScreen = () => shownScreen().app !== null;
// The app page window 0 of the task in front shows, if any.
export const shownApp = (): Pane | null => shownScreen().app;

const report = (failure: unknown) => toastError(failure);

// The app of window `index` becomes window 0 of a new task beside this one,
// left in the background; the window stays, empty. A refused move leaves
// no empty task behind.
export async function setAsideApp(commands: Api, task: number, index: number): Promise<void> {
  const pane = index === 0 ? screenOf(task).app : screenOf(task).windows[index];
  const into = addTask({ after: task, aside: true });
  try {
    await commands.set_aside_app({ task, index, into, widget: pane?.id ?? null, title: pane?.title ?? null });
  } catch (failure) {
    report(failure);
    await closeTask(into);
    return;
  }
  // The back end gave the new task the request that opened the app.
  promptsOfTask(into).joined(openRequest(pane?.title ?? ""));
}

// The request the back end notes for an app moved into a task.
const openRequest = (title: string) => `Open \u201c${title}\u201d`;

// Puts the app that window 0 of the set-aside task `from` shows into window
// `to` of `task`; the set-aside task is then closed, its app being here now.
export async function takeApp(commands: Api, task: number, to: number, from: number): Promise<void> {
  const app = screenOf(from).app;
  if (from === task || !app) return;
  // Into window 0 of a task without a conversation, the app comes with the
  // request that opened it.
  const opening = to === 0 && conversation(task).turns.length === 0;
  try {
    await commands.take_app({ task, to, from, widget: app.id, title: app.title });
  } catch (failure) {
    report(failure);
    return;
  }
  if (opening) {
    promptsOfTask(task).joined(openRequest(app.title));
    frontAppChanged();
  }
  await closeTask(from);
}

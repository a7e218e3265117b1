// Which tasks wait for the person: an approval or a choice of a task in the
// background is kept until that task comes to the front, and the task list
// marks the task meanwhile. Each kind of card says which tasks it holds.
import { frontTask, openTasks } from "./front_task";

const bySource = new Map<string, readonly number[]>();
const watchers = new Set<() => void>();

export function onWaits(watch: () => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

export function noteWaits(source: string, tasks: readonly number[]): void {
  bySource.set(source, tasks);
  for (const watch of watchers) watch();
}

export const isWaiting = (task: number): boolean => [...bySource.values()].some((tasks) => tasks.includes(task));

// A card waits while its task is open and in the background; a card of a
// task this window does not list shows at once, so nothing is lost.
export const heldBack = (task: unknown): boolean =>
  typeof task === "number" && task !== frontTask() && openTasks().includes(task);

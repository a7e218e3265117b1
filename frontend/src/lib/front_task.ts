// The main window's tasks: which are open, in the order the task list shows
// them, and which one is in front. Only the main window's thread touches it;
// the stage, the conversation and the requests all ask it whose turn they
// show or send.
export const FIRST_TASK = 1;

let open: number[] = [FIRST_TASK];
let front = FIRST_TASK;
const watchers = new Set<() => void>();

export const frontTask = (): number => front;
export const openTasks = (): readonly number[] => open;

export function onTasks(watch: () => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

const changed = () => {
  for (const watch of watchers) watch();
};

export function setFrontTask(task: number): void {
  if (task === front || !open.includes(task)) return;
  front = task;
  changed();
}

// A new task, at the end of the list or just after `after`, brought to the
// front unless it is set aside; numbers are never used twice in one run, so
// a closed task's late events find no one.
let highest = FIRST_TASK;
export function addTask(options: { after?: number; aside?: boolean } = {}): number {
  const task = ++highest;
  const at = options.after === undefined ? -1 : open.indexOf(options.after);
  open = at < 0 ? [...open, task] : [...open.slice(0, at + 1), task, ...open.slice(at + 1)];
  if (!options.aside) front = task;
  changed();
  return task;
}

// Drops a task from the list; the one beside it comes to the front when it
// was in front. The last task is never dropped.
export function dropTask(task: number): void {
  const at = open.indexOf(task);
  if (at < 0 || open.length === 1) return;
  open = open.filter((t) => t !== task);
  if (front === task) front = open[Math.min(at, open.length - 1)];
  changed();
}

// Closing a task is the main page's work (the back end, the task's
// conversation and screen); others ask for it here.
let closer: ((task: number) => Promise<void>) | null = null;
export function setTaskCloser(close: (task: number) => Promise<void>): void {
  closer = close;
}
export const closeTask = (task: number): Promise<void> => (closer ? closer(task) : Promise.resolve());

// The tasks a page loaded anew finds open, as the back end kept them; new
// numbers go on after the highest this run has used.
export function restoreTasks(tasks: readonly number[], inFront: number, highestUsed: number): void {
  if (tasks.length === 0) return;
  open = [...tasks];
  front = tasks.includes(inFront) ? inFront : tasks[0];
  highest = Math.max(highest, highestUsed, ...tasks);
  changed();
}

// Only for tests: one task, in front.
export function resetTasks(): void {
  open = [FIRST_TASK];
  front = FIRST_TASK;
  highest = FIRST_TASK;
  changed();
}

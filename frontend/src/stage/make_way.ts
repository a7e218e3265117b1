// Opening something that replaces a task's screen (a layout, an app from a
// page) first makes way: with multitasking on, a task that already shows or
// asked for something stays as it is, set aside, and a new task beside it
// takes the new screen.
import { conversation } from "../answer/conversation_store";
import { addTask, frontTask } from "../lib/front_task";
import { currentStatus } from "../lib/status";
import { taskScreenEmpty } from "./screens";

// Fresh: no request yet and nothing on screen.
export const isFresh = (task: number): boolean => conversation(task).turns.length === 0 && taskScreenEmpty(task);

// The task that is to take the new screen: `from` itself, or a new task
// just after it, brought to the front.
export function makeWay(from: number = frontTask()): number {
  if (currentStatus()?.multitask !== true || isFresh(from)) return from;
  return addTask({ after: from });
}

// The conversation of every task, each kept whole while its task is in the
// background; the column, the message box and the Stop button show the one
// in front. Only the main window's thread touches it.
import type { Api, SendMessageArgs } from "../lib/api";
import { frontTask, onTasks } from "../lib/front_task";
import {
  ANSWER_EVENTS,
  conversationStep,
  emptyConversation,
  runningTurn,
  type Conversation,
  type ConversationAction,
} from "./answer_state";

import type { Listen } from "../lib/events";

const byTask = new Map<number, Conversation>();
// A watcher hears the action that changed the conversation, or nothing when
// another task came to the front or one was forgotten.
type Watcher = (action?: ConversationAction) => void;
const watchers = new Set<Watcher>();

export const conversation = (task = frontTask()): Conversation => byTask.get(task) ?? emptyConversation;
export const turnRunning = (task = frontTask()): boolean => runningTurn(conversation(task)) !== undefined;

// Another task in front shows another conversation.
onTasks(() => {
  for (const watch of watchers) watch();
});

export function onConversation(watch: Watcher): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

export function dispatch(action: ConversationAction, task = frontTask()): void {
  const before = conversation(task);
  const next = conversationStep(before, action);
  if (next === before) return;
  byTask.set(task, next);
  for (const watch of watchers) watch(action);
}

// Follows the turn events of every task; each goes to its own task's
// conversation, in front or not.
export function followTasks(listen: Listen): () => void {
  const stops = ANSWER_EVENTS.map((name) =>
    listen(name, (payload) => {
      const p = (payload ?? {}) as Record<string, unknown>;
      if (typeof p.task === "number") dispatch({ kind: "event", name, payload: p }, p.task);
    }),
  );
  return () => stops.forEach((stop) => stop());
}

// Every task's conversation as a page loaded anew finds it; what this page
// heard before is in it already.
export function restoreConversations(shown: ReadonlyMap<number, Conversation>): void {
  byTask.clear();
  for (const [task, c] of shown) byTask.set(task, c);
  for (const watch of watchers) watch();
}

// A closed task's conversation is forgotten.
export function forgetConversation(task: number): void {
  if (byTask.delete(task)) for (const watch of watchers) watch();
}

// Sends a request: its entry shows at once (the turn's first events may come
// before the call answers) and goes again when the request is refused, whose
// text the caller shows where the request was typed.
// Answers the entry's id.
export async function sendTurn(commands: Api, request: string, args: SendMessageArgs): Promise<number> {
  const { task } = args;
  const id = conversation(task).nextId;
  dispatch({ kind: "send", request, args }, task);
  try {
    await commands.send_message(args);
  } catch (e) {
    dispatch({ kind: "refused", id }, task);
    throw e;
  }
  return id;
}

export const turnState = (id: number, task = frontTask()) => conversation(task).turns.find((t) => t.id === id)?.state;

// Sends a failed request of the task in front again, in its own entry.
export async function retryTurn(commands: Api, id: number): Promise<void> {
  const task = frontTask();
  const turn = conversation(task).turns.find((t) => t.id === id);
  if (!turn?.args) return;
  dispatch({ kind: "retry", id }, task);
  try {
    await commands.send_message(turn.args);
  } catch (e) {
    dispatch({ kind: "retry_refused", id, error: String(e) }, task);
  }
}

export function clearConversation(task = frontTask()): void {
  dispatch({ kind: "clear" }, task);
}

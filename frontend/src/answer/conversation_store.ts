// The conversation of the task in front, kept for the column, the message
// box and the Stop button, which all follow the same turns. Only the main
// window's thread touches it.
import type { Api, SendMessageArgs } from "../lib/api";
import {
  ANSWER_EVENTS,
  conversationStep,
  emptyConversation,
  runningTurn,
  type Conversation,
  type ConversationAction,
} from "./answer_state";

type Listen = (name: string, callback: (payload: unknown) => void) => () => void;

let current: Conversation = emptyConversation;
const watchers = new Set<() => void>();

export const conversation = (): Conversation => current;
export const turnRunning = (): boolean => runningTurn(current) !== undefined;

export function onConversation(watch: () => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

export function dispatch(action: ConversationAction): void {
  const next = conversationStep(current, action);
  if (next === current) return;
  current = next;
  for (const watch of watchers) watch();
}

// Follows the turn events of one task.
export function followTask(task: number, listen: Listen): () => void {
  const stops = ANSWER_EVENTS.map((name) =>
    listen(name, (payload) => {
      const p = (payload ?? {}) as Record<string, unknown>;
      if (p.task === task) dispatch({ kind: "event", name, payload: p });
    }),
  );
  return () => stops.forEach((stop) => stop());
}

// Sends a request: its entry shows at once (the turn's first events may come
// before the call answers) and goes again when the request is refused, whose
// text the caller shows where the request was typed.
// Answers the entry's id.
export async function sendTurn(commands: Api, request: string, args: SendMessageArgs): Promise<number> {
  const id = current.nextId;
  dispatch({ kind: "send", request, args });
  try {
    await commands.send_message(args);
  } catch (e) {
    dispatch({ kind: "refused", id });
    throw e;
  }
  return id;
}

export const turnState = (id: number) => current.turns.find((t) => t.id === id)?.state;

// Sends a failed request again, in its own entry.
export async function retryTurn(commands: Api, id: number): Promise<void> {
  const turn = current.turns.find((t) => t.id === id);
  if (!turn?.args) return;
  dispatch({ kind: "retry", id });
  try {
    await commands.send_message(turn.args);
  } catch (e) {
    dispatch({ kind: "retry_refused", id, error: String(e) });
  }
}

export function clearConversation(): void {
  dispatch({ kind: "clear" });
}

// The page's side of the command bridge. The bridge itself lives in a script
// world of its own that the page cannot reach; the page and the bridge speak
// through window.postMessage. Messages are accepted only from this window and
// this origin, so a frame or another window cannot forge replies or events.
import type { Invoke } from "./command_keys";

export type Answer = { ok: boolean; value: unknown };
type EventListener = (payload: unknown) => void;

let nextId = 1;
const pending = new Map<number, (answer: Answer) => void>();
const listeners = new Map<string, Set<EventListener>>();
let started = false;

function start(): void {
  if (started) return;
  started = true;
  window.addEventListener("message", (event: MessageEvent) => {
    if (event.source !== window || event.origin !== location.origin) return;
    const m = event.data;
    if (!m || typeof m !== "object") return;
    if (m.doskel === "reply") {
      const settle = pending.get(m.id);
      if (!settle) return;
      pending.delete(m.id);
      settle({ ok: m.ok === true, value: m.value });
    } else if (m.doskel === "event" && typeof m.name === "string") {
      for (const listener of [...(listeners.get(m.name) ?? [])]) listener(m.payload);
    }
  });
}

// Sends one command call; resolves with the reply, whichever way it went.
export function invokeRaw(name: string, args: unknown): Promise<Answer> {
  start();
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    window.postMessage({ doskel: "call", id, name, args }, location.origin);
  });
}

// A command call that resolves with the value or rejects with the error.
export async function invoke(name: string, args: unknown): Promise<unknown> {
  const answer = await invokeRaw(name, args);
  if (!answer.ok) throw answer.value;
  return answer.value;
}

// The same for the calls made past the typed command list (lib/api.ts): a
// command of the table with the argument keys its handler declares.
export const invokeCommand: Invoke = (name, args) => invoke(name, args);

// A raw-body command: a POST to the front end's own scheme.
export async function invokeBytes(name: string, bytes: BodyInit, headers: Record<string, string>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`/command/${encodeURIComponent(name)}`, { method: "POST", body: bytes, headers });
  } catch (error) {
    throw String(error);
  }
  const answer = (await response.json()) as Answer;
  if (!answer.ok) throw answer.value;
  return answer.value;
}

// Calls `callback` with the payload of every event of that name; the
// returned function stops listening.
export function listen(name: string, callback: EventListener): () => void {
  start();
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(callback);
  return () => {
    set!.delete(callback);
  };
}

// The conversation of the task in front as the column shows it: each
// request with its answer, as a pure function of the person's sending and
// the turn's events, so their order alone decides what the person sees.
//
// A reply may take several model steps (text, a tool call, more text). The
// turn announces each step with an activity ("Thinking…") and each tool
// call with its status line, so a text piece after either begins a new
// paragraph; "agent://done" carries the last step's final text, which
// replaces what streamed for that step only.
import type { SendMessageArgs, ShownTurn } from "../lib/api";
import { backendText } from "../lib/backend_texts";

export const THINKING = "Thinking\u2026";

export type AnswerPart = { kind: "text"; text: string } | { kind: "tool"; label: string };

export type TurnState = "running" | "done" | "error" | "stopped";

export type Turn = {
  id: number;
  request: string | null; // as the person typed it; null for a turn started elsewhere (a page, a layout)
  args: SendMessageArgs | null; // what was sent, for Retry; none once the turn ended without an error
  sent: string | null; // the text that was sent, for "/rebuild"
  parts: AnswerPart[];
  state: TurnState;
  error: string;
  thinking: boolean; // the model thinks and has written nothing since
  stepEnded: boolean; // the next text piece starts a new paragraph
};

export type Conversation = { turns: Turn[]; nextId: number };

export const emptyConversation: Conversation = { turns: [], nextId: 1 };

export const ANSWER_EVENTS = [
  "agent://delta",
  "agent://done",
  "agent://error",
  "agent://activity",
  "agent://cancelled",
  "agent://fresh",
] as const;

export type ConversationAction =
  | { kind: "event"; name: string; payload: Record<string, unknown> }
  | { kind: "send"; request: string; args: SendMessageArgs | null }
  | { kind: "refused"; id: number }
  | { kind: "retry"; id: number }
  | { kind: "retry_refused"; id: number; error: string }
  | { kind: "clear" };

const text = (value: unknown) => (typeof value === "string" ? value : "");

const newTurn = (id: number, request: string | null, args: SendMessageArgs | null): Turn => ({
  id,
  request,
  args,
  sent: args?.text ?? null,
  parts: [],
  state: "running",
  error: "",
  thinking: false,
  stepEnded: true,
});

export const runningTurn = (c: Conversation): Turn | undefined => c.turns.find((turn) => turn.state === "running");

function withTurn(c: Conversation, id: number, change: (turn: Turn) => Turn): Conversation {
  return { ...c, turns: c.turns.map((turn) => (turn.id === id ? change(turn) : turn)) };
}

// The turn an event belongs to: the running one, or a new one when a turn
// began that was not sent from the box (a page's request, a layout). After
// a stop, late pieces of the stopped turn are not a new turn.
function eventTurn(c: Conversation): [Conversation, Turn | null] {
  const running = runningTurn(c);
  if (running) return [c, running];
  if (c.turns.at(-1)?.state === "stopped") return [c, null];
  const turn = newTurn(c.nextId, null, null);
  return [{ turns: [...c.turns, turn], nextId: c.nextId + 1 }, turn];
}

function onEvent(c: Conversation, name: string, payload: Record<string, unknown>): Conversation {
  switch (name) {
    case "agent://cancelled": {
      const running = runningTurn(c);
      return running ? withTurn(c, running.id, (t) => ({ ...t, args: null, state: "stopped", thinking: false })) : c;
    }
    case "agent://fresh": {
      // The conversation starts again from the running request.
      const running = runningTurn(c);
      return { ...c, turns: running ? [running] : [] };
    }
    case "agent://delta":
    case "agent://activity":
    case "agent://done":
    case "agent://error":
      break;
    default:
      return c;
  }
  if (name === "agent://activity" && !runningTurn(c)) return c;
  const [next, turn] = eventTurn(c);
  if (!turn) return c;
  return withTurn(next, turn.id, (t) => turnEvent(t, name, payload));
}

function turnEvent(t: Turn, name: string, payload: Record<string, unknown>): Turn {
  switch (name) {
    case "agent://activity": {
      const label = backendText(text(payload.label));
      if (text(payload.label) === THINKING) return { ...t, thinking: true, stepEnded: true };
      const last = t.parts.at(-1);
      const parts =
        last?.kind === "tool" && last.label === label ? t.parts : [...t.parts, { kind: "tool" as const, label }];
      return { ...t, parts: label ? parts : t.parts, thinking: false, stepEnded: true };
    }
    case "agent://delta": {
      const piece = text(payload.text);
      if (!piece) return { ...t, thinking: false };
      const last = t.parts.at(-1);
      const parts =
        !t.stepEnded && last?.kind === "text"
          ? [...t.parts.slice(0, -1), { kind: "text" as const, text: last.text + piece }]
          : [...t.parts, { kind: "text" as const, text: piece }];
      return { ...t, parts, thinking: false, stepEnded: false };
    }
    case "agent://done": {
      const final = backendText(text(payload.text));
      const last = t.parts.at(-1);
      // The last step streamed: its final text stands in for it.
      let parts = !t.stepEnded && last?.kind === "text" ? t.parts.slice(0, -1) : t.parts;
      if (final) parts = [...parts, { kind: "text", text: final }];
      // What was sent (attached pictures and documents among it) is kept
      // only for Retry, which a finished turn no longer offers.
      return { ...t, parts, args: null, state: "done", thinking: false, stepEnded: true };
    }
    case "agent://error":
      return { ...t, state: "error", error: text(payload.message) || text(payload.error), thinking: false };
    default:
      return t;
  }
}

export function conversationStep(c: Conversation, action: ConversationAction): Conversation {
  switch (action.kind) {
    case "event":
      return onEvent(c, action.name, action.payload);
    case "send":
      return { turns: [...c.turns, newTurn(c.nextId, action.request, action.args)], nextId: c.nextId + 1 };
    case "refused":
      return { ...c, turns: c.turns.filter((t) => t.id !== action.id) };
    case "retry": {
      // The request goes again as the newest entry, its error gone.
      const turn = c.turns.find((t) => t.id === action.id);
      if (!turn) return c;
      return { ...c, turns: [...c.turns.filter((t) => t.id !== action.id), newTurn(turn.id, turn.request, turn.args)] };
    }
    case "retry_refused":
      return withTurn(c, action.id, (t) => ({ ...t, state: "error", error: action.error }));
    case "clear":
      return emptyConversation;
  }
}

// A conversation drawn again from what the back end kept of it, each turn
// through the same steps that drew it first: its request, the running
// turn's answer so far as its events, and how it ended.
export function replayTurns(turns: readonly ShownTurn[]): Conversation {
  let c = emptyConversation;
  const event = (name: string, payload: Record<string, unknown>) =>
    (c = conversationStep(c, { kind: "event", name, payload }));
  for (const turn of turns) {
    if (turn.request !== null) c = conversationStep(c, { kind: "send", request: turn.request, args: null });
    for (const e of turn.events) event(e.name, e.payload);
    if (turn.state === "done") event("agent://done", {});
    else if (turn.state === "error") event("agent://error", { message: turn.error });
    else if (turn.state === "stopped") event("agent://cancelled", {});
  }
  return c;
}

// An error text cut into plain pieces and the command words it names
// ("/model-login", "/model"), so the words can be drawn as buttons. A word
// counts only when no letter, digit or dash follows it; the longest known
// word wins where one begins another.
export type ErrorPiece = { text: string; word: boolean };

export function errorPieces(text: string, words: readonly string[]): ErrorPiece[] {
  const known = [...words].sort((a, b) => b.length - a.length);
  const pieces: ErrorPiece[] = [];
  let plain = "";
  for (let i = 0; i < text.length;) {
    const word = known.find((w) => text.startsWith(w, i) && !/[\w-]/.test(text[i + w.length] ?? ""));
    if (word && !/[\w/-]/.test(text[i - 1] ?? "")) {
      if (plain) pieces.push({ text: plain, word: false });
      plain = "";
      pieces.push({ text: word, word: true });
      i += word.length;
    } else {
      plain += text[i++];
    }
  }
  if (plain) pieces.push({ text: plain, word: false });
  return pieces;
}

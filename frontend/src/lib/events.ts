// Every event the back end sends to the views, by name, with its payload.
// Each payload is built by one function on the back end (app/state/events/), and
// its keys are the ones written here; the type check holds them against
// those the functions send. A listener gets the payload typed by
// the name it listens to; `listenTask` hears only the events of one task.
import type { Place, SavedAppOption } from "./api";
import { listen as bridgeListen } from "./bridge";
import type { EventFaults, Holds, NoFaults } from "./command_keys";
import type { CustomTheme } from "./theme_engine";

// A tree of extra windows: a window's number, or a split into parts.
type TileTree = number | { split: "right" | "down"; sizes: number[]; children: TileTree[] };
// A reviewer's word on one item of a review card.
type ReviewSaid = { p: number | null; note: string } | null;

// One port as a MIDI client sees it.
export type MidiPortView = {
  id: string;
  name: string;
  manufacturer: string;
  state: "connected" | "disconnected";
  connection: "open" | "closed";
  type: "input" | "output";
};

export type EventPayloads = {
  // A page is in window 0. `app`: the saved app it is; `cached`: shown
  // again, not written now; `keep`: whether the extra windows stay;
  // `moved`: it came from another window.
  "agent://render": {
    task: number;
    id: string;
    title: string;
    app?: number;
    cached?: boolean;
    keep?: boolean;
    moved?: boolean;
  };
  // The page `id` on screen is now kept as the saved app `app`.
  "agent://saved": { task: number; id: string; app: number };
  // A new thread starts from `prompt`; `keep` when the extra windows stay.
  "agent://fresh": { task: number; prompt: string; keep: boolean };
  // The turn's answer ended; `saved: false` when its page is not in the library.
  "agent://done": { task: number; text: string; rendered?: boolean; cached?: boolean; saved?: false };
  "agent://error": { task: number; message: string };
  "agent://cancelled": { task: number };
  "agent://activity": { task: number; label: string };
  "agent://delta": { task: number; text: string };
  // The program written so far; `id` names the preview's page the first time.
  "agent://openui": { task: number; code: string; title: string; id?: string };
  // The extra windows' arrangement; with `index`, `id` and `title` the new
  // page of one window; with `close` the window that closed, or all of them.
  "agent://split": {
    task: number;
    columns?: number;
    tree?: TileTree;
    pending?: Place | null;
    index?: number;
    id?: string;
    title?: string;
    close?: number | "all";
  };
  "agent://theme": CustomTheme & { task: number };
  "agent://design-system": { task: number; name: string };
  // Which saved app was meant, among `options`.
  "agent://choose": { id: string; task: number; options: SavedAppOption[]; like?: string };
  "agent://tools-review": {
    id: string;
    task: number;
    selected: string[];
    unselected: string[];
    said: Record<string, ReviewSaid>;
  };
  "agent://parts-review": {
    id: string;
    task: number;
    parts: { index: number; title: string; level: number; selected: boolean; said: ReviewSaid }[];
  };
  // An approval card; `session_label` is empty when it offers no session choice.
  "approval://request": {
    id: string;
    task: number;
    origin: "agent" | "widget";
    title: string;
    detail: string;
    session_label: string;
  };
  // These cards were answered or dropped elsewhere.
  "approval://clear": { ids: string[] };
  // `done` of `total` items of the work named `id`.
  "files://progress": { id: string; done: number; total: number };
  // Bytes downloaded; `total` is null while the size is unknown.
  "update://progress": { done: number; total: number | null };
  // The whole explanation so far of the stream named `id`.
  "explain://text": { id: string; text: string };
  "browser://open": { task: number; url: string };
  // The browser view's load; no `url` while a load is just starting.
  "browser://state": { loading: boolean; url?: string };
  "browser://title": { title: string };
  // A desktop widget asks for its app: the saved app's id.
  "deskwidget://open": number;
  "deskwidget://shared": { id: number; app: number; method: string; args: unknown };
  // The desktop widgets' theme, as the main window set it.
  "deskwidget://theme": unknown;
  // The prompts window: what it shows, the ask to close, and its closing.
  "prompts://content": unknown;
  "prompts://close": null;
  "prompts://closed": null;
  // The debug window's feed, and the turn events the main window peeks at.
  "debug://event": unknown;
  "debug://peek": unknown;
  // For the page frame whose MIDI client is `client`: a device's message
  // (the bytes `data` from the input port `id`), or the client's view of the
  // ports after a change.
  "midi://event": {
    client: string;
    msg:
      { ev: "message"; id: string; data: number[] } | { ev: "ports"; inputs: MidiPortView[]; outputs: MidiPortView[] };
  };
  // A listening-model or voice download: bytes so far and the total (0 when
  // not known); the offer's own download also by name, or its failure; its
  // end.
  "speech://progress": { id: string; done: number; total: number };
  "speech://offer": { name: string; done?: number; total?: number; error?: string };
  "speech://finished": { id: string };
  // A SoundFont download: bytes so far and the total (null when not known).
  "soundfont://progress": { id: string; done: number; total: number | null };
};

// Every event a payload function sends is here, with the keys it sends
// (lib/generated/commands.ts).
export type EventsAgree = Holds<NoFaults<EventFaults<EventPayloads>>>;

export type EventName = keyof EventPayloads;
export type EventPayload<N extends EventName> = EventPayloads[N];
// The events that belong to one task: their payload names it.
export type TaskEventName = { [N in EventName]: EventPayloads[N] extends { task: number } ? N : never }[EventName];

export type Listen = <N extends EventName>(name: N, callback: (payload: EventPayload<N>) => void) => () => void;

// Calls `callback` with the payload of every event of that name; the
// returned function stops listening.
export const listen: Listen = (name, callback) => bridgeListen(name, callback as (payload: unknown) => void);

// The same for the events of task `task` only. `over` is the listener to go
// through, for views given one.
export function listenTask<N extends TaskEventName>(
  name: N,
  task: number,
  callback: (payload: EventPayload<N>) => void,
  over: Listen = listen,
): () => void {
  return over(name, (payload) => {
    const named = payload as { task?: unknown } | null;
    if (typeof named === "object" && named !== null && named.task === task) callback(payload);
  });
}

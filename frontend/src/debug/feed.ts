// The debug window's feed: the backlog and the live events merged in `seq`
// order with none shown twice, and what the page derives from them (turns,
// requests with their streamed answers, rates).
import { readStreamedEvent, type Block } from "./wire_reader";

export type DebugEvent = { data: unknown; kind: string; seq: number; ts: number };

// Events that arrive before the backlog is in are held back, then shown
// after it; from then on each event is shown unless its seq is not greater
// than the last one shown.
export function createFeed(show: (event: DebugEvent) => void) {
  let loaded = false;
  let lastSeq = -1;
  const held: DebugEvent[] = [];
  const take = (event: DebugEvent) => {
    if (typeof event?.seq !== "number" || event.seq <= lastSeq) return;
    lastSeq = event.seq;
    show(event);
  };
  return {
    event(event: DebugEvent) {
      if (loaded) take(event);
      else held.push(event);
    },
    backlog(events: DebugEvent[]) {
      loaded = true;
      for (const e of events) take(e);
      for (const e of held.splice(0)) take(e);
    },
  };
}

export type Request = {
  id: number;
  wire: string;
  model: string;
  url: string;
  body: unknown;
  messages: number;
  tools: number;
  ts: number;
  raw: { event: string; data: string; ts: number }[];
  blocks: Map<string, Block>;
};

export type Turn = { requests: Request[]; ended: boolean; rates?: Rates };
export type Rates = { eventsPerSecond: number; wordsPerSecond: number };

function lengthOf(value: unknown): number {
  return Array.isArray(value) ? value.length : 0;
}

// A request recorded while this window was closed keeps only a summary of its
// body (the whole conversation would make the backlog grow without end);
// the card then shows the summary where it would show the body.
export function makeRequest(event: DebugEvent): Request {
  const d = (event.data ?? {}) as Record<string, unknown>;
  const body = (d.body ?? {}) as Record<string, unknown>;
  const summary = d.summary as { messages?: unknown; tools?: unknown } | undefined;
  const kept = d.body !== undefined;
  return {
    id: Number(d.id ?? 0),
    wire: String(d.wire ?? ""),
    model: String(d.model ?? ""),
    url: String(d.url ?? ""),
    body: kept ? d.body : d.summary,
    messages: kept ? lengthOf(body.messages ?? body.input ?? body.contents) : Number(summary?.messages ?? 0),
    tools: kept ? lengthOf(body.tools) : Number(summary?.tools ?? 0),
    ts: event.ts,
    raw: [],
    blocks: new Map(),
  };
}

export function addStreamedEvent(request: Request, event: DebugEvent): void {
  const d = (event.data ?? {}) as Record<string, unknown>;
  const raw = { event: String(d.event ?? ""), data: String(d.data ?? ""), ts: event.ts };
  request.raw.push(raw);
  readStreamedEvent(request.wire, raw.event, raw.data, request.blocks);
}

export function countWords(text: string): number {
  return text.split(/\s+/).filter((w) => w.length > 0).length;
}

// Streamed events and words per second over the time from the first to the
// last streamed event of each request (at least 1 ms each), so tool work
// between requests does not lower the rate.
export function turnRates(requests: Request[]): Rates {
  let events = 0;
  let words = 0;
  let ms = 0;
  for (const r of requests) {
    if (r.raw.length === 0) continue;
    events += r.raw.length;
    for (const block of r.blocks.values()) if (block.kind === "text") words += countWords(block.text);
    ms += Math.max(1, r.raw[r.raw.length - 1].ts - r.raw[0].ts);
  }
  if (ms === 0) return { eventsPerSecond: 0, wordsPerSecond: 0 };
  return { eventsPerSecond: (events * 1000) / ms, wordsPerSecond: (words * 1000) / ms };
}

// "14:03:07.042" in local time.
export function timeOfDay(ts: number): string {
  const d = new Date(ts);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
}

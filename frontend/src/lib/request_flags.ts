// The typed forms that set a request's flags, read off the line the person
// sent: "/rebuild" (skip the library), "/like-app <name>" (build on a saved
// app), "/stats" (the usage report) and "/w" (a new window, "/w <n>" for
// window n, "/w below 1" for a new window beside window 1; also at the
// end of a request, as in "clock /w"). What the model gets is the request
// without the form, except for /like-app, whose mention the model's note
// about the named apps refers to.
import type { Place } from "./api";

export type RequestFlags = {
  text: string;
  skipCache: boolean;
  stats: boolean;
  inWindow: boolean;
  window: number;
  place: Place | null;
  likeApps: string[];
};

export type ReadRequest = { ok: true; flags: RequestFlags } | { ok: false; usage: string };

const SIDES = ["right", "left", "below", "above"] as const;

const plain = (text: string): RequestFlags => ({
  text,
  skipCache: false,
  stats: false,
  inWindow: false,
  window: 0,
  place: null,
  likeApps: [],
});

// The first word, when it is one of the forms here.
export const FLAG_COMMANDS = ["/rebuild", "/like-app", "/stats", "/w"] as const;

export function flagCommandOf(line: string): string | null {
  const word = line.trim().split(/\s+/, 1)[0] ?? "";
  return (FLAG_COMMANDS as readonly string[]).includes(word) ? word : null;
}

// `previous` is the last request of the conversation (for a bare
// "/rebuild"); `titles` the saved apps' titles, so a name of several words
// is read whole before the request that follows it.
export function readRequestLine(line: string, previous: string | null, titles: readonly string[]): ReadRequest {
  const trimmed = line.trim();
  const word = trimmed.split(/\s+/, 1)[0];
  const rest = trimmed.slice(word.length).trim();
  switch (word) {
    case "/rebuild": {
      const text = rest || previous;
      if (!text) return { ok: false, usage: "rebuild" };
      return { ok: true, flags: { ...plain(text), skipCache: true } };
    }
    case "/stats":
      return { ok: true, flags: { ...plain(rest || "/stats"), stats: true } };
    case "/like-app": {
      const name = likeAppName(rest, titles);
      if (!name) return { ok: false, usage: "like_app" };
      return { ok: true, flags: { ...plain(trimmed), likeApps: [name] } };
    }
    case "/w":
      return windowForm(rest, true);
  }
  // "… /w" at the end of a request: a new window.
  const tail = /\s\/w$/.exec(trimmed);
  if (tail) return { ok: true, flags: { ...plain(trimmed.slice(0, tail.index).trim()), inWindow: true } };
  return { ok: true, flags: plain(trimmed) };
}

function windowForm(rest: string, lead: boolean): ReadRequest {
  const words = rest.split(/\s+/);
  const side = SIDES.find((s) => s === words[0]?.toLowerCase());
  if (side && /^\d+$/.test(words[1] ?? "")) {
    const text = words.slice(2).join(" ");
    if (!text) return { ok: false, usage: "w" };
    return { ok: true, flags: { ...plain(text), inWindow: true, place: { beside: Number(words[1]), side } } };
  }
  if (/^\d+$/.test(words[0] ?? "")) {
    const text = words.slice(1).join(" ");
    if (!text) return { ok: false, usage: "w" };
    return { ok: true, flags: { ...plain(text), window: Number(words[0]) } };
  }
  if (!rest || !lead) return { ok: false, usage: "w" };
  return { ok: true, flags: { ...plain(rest), inWindow: true } };
}

// The name after "/like-app": a saved app's title that the line begins with
// (the longest, any case), else the text up to a ":" , else the whole rest.
export function likeAppName(rest: string, titles: readonly string[]): string {
  const lower = rest.toLowerCase();
  const title = [...titles]
    .filter((t) => t.trim() && lower.startsWith(t.trim().toLowerCase()) && !/\w/.test(rest[t.trim().length] ?? ""))
    .sort((a, b) => b.length - a.length)[0];
  if (title) return rest.slice(0, title.trim().length);
  const colon = rest.indexOf(":");
  return (colon >= 0 ? rest.slice(0, colon) : rest).trim();
}

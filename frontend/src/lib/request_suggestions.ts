// What the message box offers from the person's earlier requests and saved
// apps: the history the arrow keys step through, and the suggestions for
// what is being typed. Pure: the box loads the data and keeps the state.
import type { SuggestData } from "./history_api";

export const MAX_SUGGESTIONS = 5;
// Shorter typed text suggests nothing.
const MIN_TYPED = 2;

export type Suggestion = { text: string; label: string; app: boolean };

// The saved apps asked of the library for a typed text. When m earlier
// requests match, the list has room for MAX_SUGGESTIONS - m apps and at most
// m apps are hidden (their request is among those offered): this many always
// fill it.
export const APPS_ASKED = MAX_SUGGESTIONS;

// A typed command is never offered back.
const isCommand = (text: string) => /^\s*[/\\]/.test(text);

// Oldest first, each text once at its newest place: the library's requests
// (newest first), then the ones sent from this window since (oldest first).
export function historyList(stored: readonly string[], sentHere: readonly string[]): string[] {
  const ordered = [...[...stored].reverse(), ...sentHere].filter((text) => text.trim() !== "" && !isCommand(text));
  const seen = new Set<string>();
  const out: string[] = [];
  for (let i = ordered.length - 1; i >= 0; i--) {
    if (seen.has(ordered[i])) continue;
    seen.add(ordered[i]);
    out.push(ordered[i]);
  }
  return out.reverse();
}

// The text the saved apps are matched against, or null when nothing is
// suggested for what is typed.
export function suggestNeedle(typed: string): string | null {
  const needle = typed.trim().toLowerCase();
  return needle.length < MIN_TYPED || isCommand(typed) ? null : needle;
}

// Earlier requests that begin with the typed text come first, then those
// that hold it, then saved apps whose title holds it (offering the request
// they were made from); the text itself is not offered back.
export function suggestionsFor(typed: string, data: SuggestData, limit = MAX_SUGGESTIONS): Suggestion[] {
  const needle = suggestNeedle(typed);
  if (needle === null) return [];
  const requests = data.prompts.filter((p) => !isCommand(p) && p.trim().toLowerCase() !== needle);
  const starting = requests.filter((p) => p.toLowerCase().startsWith(needle));
  const holding = requests.filter((p) => !p.toLowerCase().startsWith(needle) && p.toLowerCase().includes(needle));
  const out: Suggestion[] = [...starting, ...holding].map((text) => ({ text, label: text, app: false }));
  const offered = new Set(out.map((s) => s.text));
  for (const app of data.apps) {
    const request = app.prompt.trim();
    if (!request || offered.has(request) || isCommand(request)) continue;
    if (!app.title.toLowerCase().includes(needle)) continue;
    offered.add(request);
    out.push({ text: request, label: app.title, app: true });
  }
  return out.slice(0, limit);
}

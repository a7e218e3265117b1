// Which requests made the app in window 0: a turn that draws window 0 while
// an app of this run's turns is there refines it (its requests so far, then
// the new one); a turn that draws it on an empty screen creates a new app.
// An app the person moved there or one taken from the library comes without
// requests this window has seen.
import type { FrontApp } from "./prompts_button";

type RenderPayload = { id?: unknown; title?: unknown; cached?: unknown; moved?: unknown };

export type AppPrompts = {
  // The person sent a request; `undo` takes it back when it was refused.
  sent(text: string): () => void;
  rendered(payload: RenderPayload): void;
  // A request the back end made for the app just shown (opening a layout):
  // it joins that app's requests.
  joined(text: string): void;
  fresh(): void;
  // The app in front with its requests, given the page window 0 shows.
  front(shown: { id: string; title: string } | null): FrontApp | null;
};

export function createAppPrompts(): AppPrompts {
  const chains = new Map<string, string[]>();
  let last: string | null = null; // the frame the last turn drew in window 0
  let pending: string | null = null;
  let shownLast: string | null = null; // the page window 0 was last given
  return {
    sent(text) {
      const before = pending;
      pending = text.trim() || null;
      const mine = pending;
      return () => {
        if (pending === mine) pending = before;
      };
    },
    rendered(payload) {
      if (typeof payload.id !== "string") return;
      shownLast = payload.id;
      if (payload.moved === true || payload.cached === true) {
        chains.set(payload.id, []);
        last = null;
        return;
      }
      const chain = [...((last && chains.get(last)) || [])];
      if (pending && chain.at(-1) !== pending) chain.push(pending);
      chains.set(payload.id, chain);
      last = payload.id;
    },
    joined(text) {
      const request = text.trim();
      if (!shownLast || !request) return;
      const chain = chains.get(shownLast) ?? [];
      if (chain.at(-1) !== request) chains.set(shownLast, [...chain, request]);
      last = shownLast;
    },
    fresh() {
      last = null;
      pending = null;
    },
    front(shown) {
      if (!shown) return null;
      return { frame: shown.id, title: shown.title, own: chains.get(shown.id) ?? [] };
    },
  };
}

// Each task keeps its own.
const byTask = new Map<number, AppPrompts>();
export function promptsOfTask(task: number): AppPrompts {
  let kept = byTask.get(task);
  if (!kept) byTask.set(task, (kept = createAppPrompts()));
  return kept;
}
export const forgetPrompts = (task: number) => byTask.delete(task);

// The caption line under the stage: what the front end just did, an error
// marked as one, and at times one button (such as "Undo") that stays for as
// long as the message does. A new message replaces the one shown.
import { useLayoutEffect, useState } from "preact/hooks";

export type CaptionAction = { label: string; run: () => void };
export type CaptionMessage = { text: string; error: boolean; action: CaptionAction | null };

const SHOWN_MS = 6000;

let current: CaptionMessage | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<() => void>();

function set(message: CaptionMessage | null): void {
  current = message;
  for (const listener of listeners) listener();
}

export function flash(
  text: string,
  { error = false, action = null, ms = SHOWN_MS }: { error?: boolean; action?: CaptionAction | null; ms?: number } = {},
): void {
  clearTimeout(timer);
  const message = { text, error, action };
  set(message);
  timer = setTimeout(() => {
    if (current === message) set(null);
  }, ms);
}

export function Caption() {
  const [message, setMessage] = useState(current);
  // Listens from the commit that draws it, so no message falls between.
  useLayoutEffect(() => {
    const listener = () => setMessage(current);
    listeners.add(listener);
    setMessage(current);
    return () => void listeners.delete(listener);
  }, []);
  return (
    <div class={message?.error ? "caption caption-error" : "caption"} role={message?.error ? "alert" : "status"}>
      {message && <span class="caption-text">{message.text}</span>}
      {message?.action && (
        <button
          type="button"
          class="button small caption-action"
          onClick={() => {
            const run = message.action!.run;
            clearTimeout(timer);
            set(null);
            run();
          }}
        >
          {message.action.label}
        </button>
      )}
    </div>
  );
}

// How a card runs the commands its controls send: one at a time with the card
// busy meanwhile, a refusal's text on the card's error line, and a redraw
// after a refusal so a control the person moved shows the value in force
// again. The error texts themselves come from one place (`errorText`).
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { backendText } from "../lib/backend_texts";
import { useBusy } from "./card";
import { toast } from "./host";

// A failure as the person reads it: a back-end text the front end knows in
// the interface language, any other text as it came (a thrown Error by its
// message).
export const errorText = (failure: unknown): string =>
  backendText(failure instanceof Error ? failure.message : failure);

// A failure with no card to show it on.
export const toastError = (failure: unknown): void => toast(errorText(failure), { error: true });

export type RunOptions = {
  // Clear the error line before the work starts.
  clear?: boolean;
  // Draw the controls again after a refusal (see `drawn`).
  redraw?: boolean;
};

export type Command = {
  busy: boolean;
  // The error line's text; empty when it shows nothing.
  error: string;
  setError: (text: string | ((shown: string) => string)) => void;
  // Shows a failure on the error line.
  fail: (failure: unknown) => void;
  // A key that changes after each refused `run` with `redraw`: controls keyed
  // on it are drawn afresh from the state in force.
  drawn: number;
  redraw: () => void;
  // Runs `work` while the card is busy (a second run while one runs is
  // dropped); a failure goes to the error line. Answers whether it succeeded.
  run: (work: () => Promise<unknown>, options?: RunOptions) => Promise<boolean>;
  // Reads what the card shows without making it busy; a failure goes to the
  // error line.
  load: <T>(reading: Promise<T>, use: (value: T) => void) => void;
};

export function useCommand(): Command {
  const [busy, runBusy] = useBusy();
  const [error, setError] = useState("");
  const [drawn, setDrawn] = useState(0);
  const fail = (failure: unknown) => setError(errorText(failure));
  const redraw = () => setDrawn((n) => n + 1);
  const run = async (work: () => Promise<unknown>, options: RunOptions = {}) => {
    let ok = false;
    await runBusy(async () => {
      if (options.clear) setError("");
      try {
        await work();
        ok = true;
      } catch (failure) {
        fail(failure);
        if (options.redraw) redraw();
      }
    });
    return ok;
  };
  const load = <T,>(reading: Promise<T>, use: (value: T) => void) => void reading.then(use, fail);
  return { busy, error, setError, fail, drawn, redraw, run, load };
}

// The buttons of a card's bottom row: those beside the point (delete, reset)
// at the start, the spacer, then the card's answers (cancel, the primary one).
export function Actions({ start, children }: { start?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <>
      {start}
      <span class="spacer" />
      {children}
    </>
  );
}

// The card kit: the frame every card of the main window is drawn in, its
// error line, its busy state and its form rows.
//
// A card is a modal panel over the content with a dimmed backdrop: it takes
// the focus when it opens (its data-autofocus element, else the panel),
// keeps Tab inside, closes on Escape and gives the focus back to where it
// was. While busy, every control of the card is disabled (one fieldset) and
// Escape does nothing; the control that had the focus gets it back after.
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../lib/i18n";
import { refocus, useModal } from "./modal";

export type CardProps = {
  title: string;
  // The card's own class (for example "settings-card"), besides "card".
  class?: string;
  onClose: () => void;
  // What Escape does; closing by default.
  onEscape?: () => void;
  onEnter?: (event: KeyboardEvent) => void;
  // Keys and pointer presses wait this long before they count (see useModal).
  guardMs?: number;
  // Whether the card has a close button (×); it has by default.
  closable?: boolean;
  busy?: boolean;
  // The row of buttons at the bottom of the card.
  actions?: ComponentChildren;
  children?: ComponentChildren;
};

export function Card(props: CardProps) {
  const { title, onClose, busy = false, closable = true } = props;
  const panel = useRef<HTMLDivElement>(null);
  const headingId = useId();
  useModal(panel, {
    onEscape: props.onEscape ?? onClose,
    onEnter: props.onEnter,
    busy,
    guardMs: props.guardMs,
  });

  // The control that had the focus when the card became busy gets it back
  // when the card is no longer busy (a disabled control loses it).
  const focusBeforeBusy = useRef<Element | null>(null);
  const wasBusy = useRef(false);
  if (busy && !wasBusy.current) focusBeforeBusy.current = document.activeElement;
  wasBusy.current = busy;
  useLayoutEffect(() => {
    if (busy) return;
    const before = focusBeforeBusy.current;
    focusBeforeBusy.current = null;
    if (before) refocus(before);
  }, [busy]);

  return (
    <div class="backdrop">
      <div
        ref={panel}
        class={props.class ? `card ${props.class}` : "card"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        aria-busy={busy || undefined}
        tabIndex={-1}
      >
        <fieldset class="card-frame" disabled={busy}>
          <header class="card-header">
            <h2 id={headingId}>{title}</h2>
            {closable && (
              <button type="button" class="card-close icon-button" aria-label={t("card.close")} onClick={onClose}>
                <CloseIcon />
              </button>
            )}
          </header>
          <div class="card-body">{props.children}</div>
          {props.actions && <footer class="card-actions">{props.actions}</footer>}
        </fieldset>
      </div>
    </div>
  );
}

function CloseIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" fill="none" />
    </svg>
  );
}

// The line under a card's controls that shows a command's error text.
export function ErrorLine({ text }: { text: string }) {
  const line = useRef<HTMLParagraphElement>(null);
  // A long card scrolls: the error comes into view when it appears.
  useEffect(() => {
    if (text) line.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  if (!text) return null;
  return (
    <p ref={line} class="card-error" role="alert">
      {text}
    </p>
  );
}

// A group of rows under its own heading.
export function Section({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <section class="card-section">
      <h3>{title}</h3>
      <div class="rows">{children}</div>
    </section>
  );
}

// One form row: the label, the control and an optional hint under the label.
// `control` gets the id the label points to.
export function FormRow(props: {
  label: string;
  hint?: ComponentChildren;
  hintClass?: string;
  control: (id: string) => JSX.Element;
}) {
  const id = useId();
  return (
    <div class="form-row">
      <div class="form-text">
        <label class="form-label" for={id}>
          {props.label}
        </label>
        {props.hint !== undefined && props.hint !== null && props.hint !== false && (
          <p class={props.hintClass ? `form-hint ${props.hintClass}` : "form-hint"}>{props.hint}</p>
        )}
      </div>
      <div class="form-control">{props.control(id)}</div>
    </div>
  );
}

// A switch: a check box drawn as a toggle, on the right of its row.
export function Switch(props: {
  id: string;
  name: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <input
      id={props.id}
      class="switch"
      type="checkbox"
      role="switch"
      name={props.name}
      checked={props.checked}
      disabled={props.disabled}
      onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
    />
  );
}

// The busy state of a card: `run` runs one command's work at a time; a second
// submit while one runs is dropped. The flag turns on before the work starts,
// so two clicks in a row never send twice.
export function useBusy(): [boolean, (work: () => Promise<unknown>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = async (work: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return [busy, run];
}

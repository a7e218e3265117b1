// A warning that asks before something is deleted for good. Cancel is the
// default button; with `tick`, the delete button stays off until the box is
// ticked, and Enter never confirms.
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../lib/i18n";

type Props = {
  heading: string;
  text?: string;
  tick?: string;
  confirm: string;
  onConfirm: () => void;
  onCancel: () => void;
};

export function ConfirmDialog({ heading, text, tick, confirm, onConfirm, onCancel }: Props) {
  const [ticked, setTicked] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  const canConfirm = !tick || ticked;

  return (
    <div
      class="dialog"
      role="alertdialog"
      aria-modal="true"
      aria-label={heading}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") {
          e.preventDefault();
          onCancel();
        } else if (e.key === "Enter" && tick && e.target !== cancel.current) {
          e.preventDefault();
        }
      }}
    >
      <h3>{heading}</h3>
      {text && <p>{text}</p>}
      {tick && (
        <label>
          <input type="checkbox" checked={ticked} onChange={(e) => setTicked((e.target as HTMLInputElement).checked)} />
          {tick}
        </label>
      )}
      <div class="dialog-buttons">
        <button ref={cancel} class="default" onClick={onCancel}>
          {t("dialog.cancel")}
        </button>
        <button class="danger" disabled={!canConfirm} onClick={() => canConfirm && onConfirm()}>
          {confirm}
        </button>
      </div>
    </div>
  );
}

// Reporting an app or a comment to the server's administrators, and
// blocking its maker: the "More" button's menu, the report form (a reason
// first, then an optional note) and the block question.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { toast } from "../../kit/host";
import { errorText } from "../../kit/command";
import { ErrorLine } from "../../kit/card";
import { movePopupFocus } from "../../kit/popup_keys";

export const REPORT_REASONS = ["spam", "offensive", "sexual", "violence", "scam", "copyright", "other"] as const;
export const NOTE_LIMIT = 2000;

// What is reported or whose maker is blocked: an app, or a comment on it.
export type Target = { owner: string; id: number; userId?: string; name: string; comment: boolean };
type Moderation = Pick<Api, "report_public_app" | "block_person">;

export const personName = (name: string | null | undefined) => name || t("blocked.this_person");

export function MoreMenu(props: { target: Target; onReport: () => void; onBlock: () => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    root.current?.querySelector<HTMLElement>('.more-menu [role="menuitem"]')?.focus();
    const away = (e: Event) => root.current && !root.current.contains(e.target as Node) && setOpen(false);
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [open]);
  const pick = (run: () => void) => {
    setOpen(false);
    run();
  };
  return (
    <div class="more-wrap" ref={root}>
      <button
        type="button"
        class="icon-button more-button"
        name="more"
        title={t("moderation.more")}
        aria-label={t("moderation.more")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        ⋯
      </button>
      {open && (
        <div
          class="menu-popup more-menu"
          role="menu"
          onKeyDown={(e) => {
            if (movePopupFocus(e, e.currentTarget) || e.key !== "Escape") return;
            e.preventDefault();
            e.stopPropagation();
            setOpen(false);
          }}
        >
          <button type="button" role="menuitem" data-item="report" onClick={() => pick(props.onReport)}>
            {t(props.target.comment ? "moderation.report_comment" : "moderation.report_app")}
          </button>
          <button type="button" role="menuitem" data-item="block" onClick={() => pick(props.onBlock)}>
            {t("moderation.block_menu", { name: personName(props.target.name) })}
          </button>
        </div>
      )}
    </div>
  );
}

export function ReportForm(props: { commands: Moderation; target: Target; onDone: () => void }) {
  const [reason, setReason] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const send = async () => {
    setBusy(true);
    setError("");
    try {
      await props.commands.report_public_app({
        owner: props.target.owner,
        id: props.target.id,
        reason,
        message: note.trim().slice(0, NOTE_LIMIT),
        userId: props.target.userId ?? null,
      });
      toast(t("moderation.reported"));
      props.onDone();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  return (
    <form
      class="report-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (reason && !busy) void send();
      }}
    >
      <h3>{t(props.target.comment ? "moderation.report_comment_title" : "moderation.report_app_title")}</h3>
      <fieldset class="report-reasons" disabled={busy}>
        <legend>{t("moderation.reason")}</legend>
        {REPORT_REASONS.map((word, n) => (
          <label key={word} class="report-reason">
            <input
              type="radio"
              name="reason"
              value={word}
              checked={reason === word}
              ref={n === 0 ? first : undefined}
              onChange={() => setReason(word)}
            />
            {t(`moderation.reason.${word}`)}
          </label>
        ))}
      </fieldset>
      <label class="form-label" for="report-note">
        {t("moderation.note")}
      </label>
      <textarea
        id="report-note"
        name="note"
        rows={3}
        maxLength={NOTE_LIMIT}
        disabled={busy}
        value={note}
        onInput={(e) => setNote(e.currentTarget.value)}
      />
      <ErrorLine text={error} />
      <div class="action-row">
        <button type="button" class="button" disabled={busy} onClick={props.onDone}>
          {t("dialog.cancel")}
        </button>
        <button type="submit" class="button primary" name="send_report" disabled={!reason || busy}>
          {t("moderation.send")}
        </button>
      </div>
    </form>
  );
}

export function BlockQuestion(props: {
  commands: Moderation;
  target: Target;
  onCancel: () => void;
  onBlocked: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const user = props.target.comment ? (props.target.userId ?? "") : props.target.owner;
  const name = personName(props.target.name);
  const blockButton = useRef<HTMLButtonElement>(null);
  useEffect(() => blockButton.current?.focus(), []);
  const block = async () => {
    setBusy(true);
    setError("");
    try {
      await props.commands.block_person({ user, block: true });
      toast(t("moderation.blocked", { name }));
      props.onBlocked();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };
  return (
    <div class="block-question" role="group" aria-label={t("moderation.block_question", { name })}>
      <h3>{t("moderation.block_question", { name })}</h3>
      <p class="form-hint">{t("moderation.block_line")}</p>
      <ErrorLine text={error} />
      <div class="action-row">
        <button type="button" class="button" disabled={busy} onClick={props.onCancel}>
          {t("dialog.cancel")}
        </button>
        <button
          type="button"
          class="button danger"
          name="block"
          disabled={busy}
          ref={blockButton}
          onClick={() => void block()}
        >
          {t("moderation.block")}
        </button>
      </div>
    </div>
  );
}

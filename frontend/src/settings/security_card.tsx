// The /security card ("/security", the Tools menu's "Security…"): how the
// vault key is kept, whether the vault is locked and why the keychain has no
// key; unlocking, setting, changing or removing the password; and Reset,
// which gives up a vault whose password is lost, asked first with Cancel
// focused. A command refused with "locked" opens it at its unlock field.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Api, VaultStatus } from "../lib/api";
import { t } from "../lib/i18n";
import { Card, ErrorLine, FormRow } from "../kit/card";
import { ConfirmDialog } from "../kit/dialog";
import { closeCard, showCard } from "../kit/host";
import { refreshStatus } from "../lib/status";
import { openPrivacyLogCard } from "../cards/privacy/privacy_log_card";
import { Actions, toastError, useCommand } from "../kit/command";

type Fields = { unlock: string; current: string; password: string; confirm: string };
const EMPTY: Fields = { unlock: "", current: "", password: "", confirm: "" };

// What the card offers for a status: unlock while locked, change and remove
// in password mode, set in keychain mode.
export function securityView(status: VaultStatus): "unlock" | "change" | "set" {
  if (status.locked) return "unlock";
  return status.mode === "password" ? "change" : "set";
}

function PasswordRow(props: {
  label: string;
  name: keyof Fields;
  fields: Fields;
  first?: boolean;
  onInput: (name: keyof Fields, value: string) => void;
}) {
  return (
    <FormRow
      label={props.label}
      control={(id) => (
        <input
          id={id}
          name={props.name}
          type="password"
          autocomplete="off"
          data-autofocus={props.first || undefined}
          value={props.fields[props.name]}
          onInput={(e) => props.onInput(props.name, (e.currentTarget as HTMLInputElement).value)}
        />
      )}
    />
  );
}

function SecurityCard({ commands, first, onClose }: { commands: Api; first: VaultStatus; onClose: () => void }) {
  const [status, setStatus] = useState(first);
  const [fields, setFields] = useState<Fields>(EMPTY);
  const [note, setNote] = useState("");
  const [confirmReset, setConfirmReset] = useState(false);
  const { busy, error, run } = useCommand();
  const view = securityView(status);
  const rows = useRef<HTMLDivElement>(null);
  // The fields change with the view (after an unlock, say): the first of
  // the new ones takes the focus the vanished field had.
  useLayoutEffect(() => {
    if (busy) return;
    // The card's frame holds it when its control is gone.
    const focused = document.activeElement;
    if (focused?.isConnected && focused.matches("input, button, select, textarea")) return;
    rows.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus();
  }, [view, busy]);

  const edit = (name: keyof Fields, value: string) => {
    setFields((last) => ({ ...last, [name]: value }));
    setNote("");
  };
  const attempt = (work: () => Promise<VaultStatus>, done: string) =>
    run(
      async () => {
        setNote("");
        setStatus(await work());
        setFields(EMPTY);
        setNote(done);
        // Whatever was refused while locked may be read now.
        refreshStatus(commands).catch(() => undefined);
      },
      { clear: true },
    );
  const newPassword = () => {
    if (fields.password !== fields.confirm) throw t("security.mismatch");
    return fields.password;
  };

  const unlock = () => attempt(() => commands.vault_unlock({ password: fields.unlock }), t("security.unlocked"));
  const save = () =>
    attempt(
      async () =>
        commands.vault_set_password({ current: view === "change" ? fields.current : "", password: newPassword() }),
      t(view === "change" ? "security.changed" : "security.set_done"),
    );
  const remove = () =>
    attempt(() => commands.vault_remove_password({ current: fields.current }), t("security.removed"));
  const reset = () => {
    setConfirmReset(false);
    void attempt(() => commands.vault_reset(), t("security.reset_done"));
  };
  const primary = view === "unlock" ? unlock : save;

  return (
    <Card
      title={t("security.heading")}
      class="security-card"
      onClose={onClose}
      busy={busy}
      onEnter={(e) => {
        if (e.target instanceof HTMLButtonElement) return;
        e.preventDefault();
        void primary();
      }}
      actions={
        <Actions
          start={
            <>
              <button type="button" class="button danger-outline" name="reset" onClick={() => setConfirmReset(true)}>
                {t("security.reset")}
              </button>
              <button type="button" class="button" name="privacy_log" onClick={() => void openPrivacyLogCard(commands)}>
                {t("security.privacy_log")}
              </button>
            </>
          }
        >
          {view === "change" && (
            <button type="button" class="button" name="remove" onClick={() => void remove()}>
              {t("security.remove")}
            </button>
          )}
          <button
            type="button"
            class="button primary"
            name={view === "unlock" ? "unlock" : "save"}
            onClick={() => void primary()}
          >
            {t(view === "unlock" ? "security.unlock" : view === "change" ? "security.change" : "security.set")}
          </button>
        </Actions>
      }
    >
      <p class="security-mode" role="status">
        {t(status.mode === "password" ? "security.mode_password" : "security.mode_keychain")}{" "}
        {status.mode === "password" && t(status.locked ? "security.is_locked" : "security.is_unlocked")}
      </p>
      {status.error && <p class="card-error security-problem">{status.error}</p>}
      <div class="rows" ref={rows}>
        {view === "unlock" && (
          <PasswordRow label={t("security.password")} name="unlock" fields={fields} first onInput={edit} />
        )}
        {view === "change" && (
          <PasswordRow label={t("security.current")} name="current" fields={fields} first onInput={edit} />
        )}
        {view !== "unlock" && (
          <>
            <PasswordRow
              label={t("security.new")}
              name="password"
              fields={fields}
              first={view === "set"}
              onInput={edit}
            />
            <PasswordRow label={t("security.confirm")} name="confirm" fields={fields} onInput={edit} />
          </>
        )}
      </div>
      <p class="security-note" role="status">
        {note}
      </p>
      <ErrorLine text={error} />
      {confirmReset && (
        <ConfirmDialog
          heading={t("security.reset_heading")}
          text={
            status.mode === "password" && status.locked
              ? `${t("security.reset_text")} ${t("security.reset_privacy")}`
              : t("security.reset_text")
          }
          confirm={t("security.reset_confirm")}
          onConfirm={reset}
          onCancel={() => setConfirmReset(false)}
        />
      )}
    </Card>
  );
}

export function openSecurityCard(commands: Api): void {
  commands
    .vault_status()
    .then((status) => showCard(<SecurityCard commands={commands} first={status} onClose={closeCard} />), toastError);
}

// A "locked" answer: the card, unless it is already up (what is typed in it stays).
export function offerUnlock(commands: Api): void {
  if (document.querySelector(".security-card")) return;
  openSecurityCard(commands);
}

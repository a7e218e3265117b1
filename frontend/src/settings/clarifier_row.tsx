// The model login card's row for the person's own prompt clarifier: the
// login in use, set up or changed in place (the service answers a test
// question before anything is kept) and forgotten. Administrators only: the
// status view names an own clarifier to nobody else.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, StatusView } from "../lib/api";
import { t } from "../lib/i18n";
import { ErrorLine, FormRow } from "../kit/card";
import { useCommand } from "../kit/command";
import { applyStatus } from "../lib/status";

type ClarifierForm = { name: string; endpoint: string; model: string; apiKey: string };

export function ClarifierRow({
  commands,
  status,
  setStatus,
}: {
  commands: Api;
  status: StatusView;
  setStatus: (status: StatusView) => void;
}) {
  const own = status.own_clarifier;
  const [form, setForm] = useState<ClarifierForm | null>(null);
  const { busy, error, setError, run } = useCommand();
  const firstField = useRef<HTMLInputElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const wasOpen = useRef(false);
  const opened = form !== null;
  // The person types where the row opened; once it closes, the focus goes
  // back to the button that opened it.
  useEffect(() => {
    if (opened) firstField.current?.focus();
    else if (wasOpen.current) editButton.current?.focus();
    wasOpen.current = opened;
  }, [opened]);
  const edit = (change: Partial<ClarifierForm>) => setForm((last) => (last ? { ...last, ...change } : last));
  const open = () => {
    setError("");
    setForm({ name: own?.name ?? "", endpoint: own?.endpoint ?? "", model: own?.model ?? "", apiKey: "" });
  };
  const save = () =>
    form &&
    run(
      async () => {
        setStatus(
          applyStatus(
            await commands.clarifier_login({
              name: form.name,
              endpoint: form.endpoint,
              model: form.model,
              apiKey: form.apiKey.trim() || null,
            }),
          ),
        );
        setForm(null);
      },
      { clear: true },
    );
  const forget = () =>
    run(
      async () => {
        setStatus(applyStatus(await commands.clarifier_logout()));
        setForm(null);
        editButton.current?.focus();
      },
      { clear: true },
    );
  const field = (key: keyof ClarifierForm, label: string, extra: Record<string, unknown> = {}) => (
    <FormRow
      label={label}
      control={(id) => (
        <input
          id={id}
          name={`clarifier_${key}`}
          autocomplete="off"
          spellcheck={false}
          value={form?.[key] ?? ""}
          onInput={(e) => edit({ [key]: (e.currentTarget as HTMLInputElement).value })}
          onKeyDown={(e) => {
            // Enter saves this row; the card leaves it alone.
            if (e.key !== "Enter") return;
            e.preventDefault();
            void save();
          }}
          {...extra}
        />
      )}
    />
  );

  return (
    <section class="clarifier-row" aria-busy={busy} aria-labelledby="clarifier-heading">
      <div class="clarifier-head">
        <h4 id="clarifier-heading">{t("clarifier.heading")}</h4>
        <span class="clarifier-current">
          {own ? t("clarifier.current", { name: own.name, model: own.model }) : t("clarifier.none")}
        </span>
        {form === null && (
          <span class="clarifier-buttons">
            <button ref={editButton} type="button" class="button" name="clarifier_edit" onClick={open}>
              {own ? t("clarifier.change") : t("clarifier.set_up")}
            </button>
            {own && (
              <button type="button" class="button danger-outline" name="clarifier_forget" onClick={() => void forget()}>
                {t("clarifier.forget")}
              </button>
            )}
          </span>
        )}
      </div>
      {form !== null && (
        <div class="rows clarifier-form">
          {field("name", t("clarifier.name"), { ref: firstField })}
          {field("endpoint", t("clarifier.endpoint"), { type: "url", placeholder: "https://" })}
          {field("model", t("clarifier.model"))}
          {field("apiKey", t("clarifier.api_key"), {
            type: "password",
            placeholder: own ? t("clarifier.key_kept") : "",
          })}
          <div class="clarifier-buttons">
            <button type="button" class="button" name="clarifier_cancel" onClick={() => setForm(null)}>
              {t("dialog.cancel")}
            </button>
            <button type="button" class="button" name="clarifier_save" onClick={() => void save()}>
              {t("clarifier.save")}
            </button>
          </div>
        </div>
      )}
      <ErrorLine text={error} />
    </section>
  );
}

// The model login card ("/model-login", the Model menu's "Model login…"):
// a provider, its key, address, name and step limit, checked against the
// provider's model list before anything is saved.
import { useState } from "preact/hooks";
import type { Api, StatusView } from "../lib/api";
import { t } from "../lib/i18n";
import { Card, ErrorLine, FormRow } from "../kit/card";
import { Actions, toastError, useCommand } from "../kit/command";
import { closeCard, showCard, toast } from "../kit/host";
import { applyStatus, refreshStatus } from "../lib/status";
import { ClarifierRow } from "./clarifier_row";
import { openModelPicker } from "./model_picker";

export const NEW_CUSTOM = "custom:new";

type Form = { provider: string; name: string; apiKey: string; baseUrl: string; maxSteps: string };

// The fields as the saved login of `id` fills them: the key never comes
// back, the step limit only when it is not the default.
export function formFor(status: StatusView, id: string): Form {
  const entry = status.providers.find((p) => p.id === id);
  const steps = entry && entry.max_steps !== status.default_max_steps ? String(entry.max_steps) : "";
  return {
    provider: id,
    name: entry?.custom ? entry.label : "",
    apiKey: "",
    baseUrl: entry?.base_url ?? "",
    maxSteps: steps,
  };
}

// The provider the card starts with: the own login's, else the first one.
function startingProvider(status: StatusView): string {
  const own = status.providers.find((p) => p.id === status.provider);
  if (own && (status.own_login || !status.official_login)) return own.id;
  return status.providers[0]?.id ?? NEW_CUSTOM;
}

// Empty is 0 (the back end's "unset"); anything but a whole number is refused.
export function stepsValue(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  return /^\d+$/.test(trimmed) ? Number(trimmed) : null;
}

function foundText(count: number): string {
  if (count === 0) return t("login.found_none");
  return count === 1 ? t("login.found_one") : t("login.found", { n: count });
}

function ModelLoginCard({
  commands,
  status: first,
  onClose,
}: {
  commands: Api;
  status: StatusView;
  onClose: () => void;
}) {
  const [status, setStatus] = useState(first);
  const [form, setForm] = useState<Form>(() => formFor(first, startingProvider(first)));
  const { busy, error, setError, run } = useCommand();
  const [note, setNote] = useState("");
  const entry = status.providers.find((p) => p.id === form.provider);
  const custom = form.provider === NEW_CUSTOM || entry?.custom === true;
  const ownLogin = status.provider === form.provider && (status.own_login || !status.official_login);

  const edit = (change: Partial<Form>) => {
    setForm((last) => ({ ...last, ...change }));
    setNote("");
  };
  const pick = (id: string) => {
    setForm(formFor(status, id));
    setError("");
    setNote("");
  };
  const attempt = (work: () => Promise<void>) =>
    run(
      async () => {
        setNote("");
        await work();
      },
      { clear: true },
    );

  const check = () =>
    attempt(async () => {
      const models = await commands.probe_models({
        provider: form.provider,
        apiKey: form.apiKey.trim() || null,
        baseUrl: form.baseUrl.trim() || null,
      });
      setNote(foundText(models.length));
    });
  const save = () =>
    attempt(async () => {
      const maxSteps = stepsValue(form.maxSteps);
      if (maxSteps === null) throw t("login.bad_steps");
      applyStatus(
        await commands.login({
          provider: form.provider,
          apiKey: form.apiKey.trim() || null,
          baseUrl: form.baseUrl,
          name: custom ? form.name : null,
          maxSteps,
        }),
      );
      onClose();
      openModelPicker(commands);
    });
  const forget = () =>
    attempt(async () => {
      const next = applyStatus(await commands.logout());
      setStatus(next);
      setForm(formFor(next, form.provider === NEW_CUSTOM || entry?.custom ? startingProvider(next) : form.provider));
      setNote(t("login.forgotten"));
    });
  const useHosted = () =>
    attempt(async () => {
      applyStatus(await commands.use_official_login());
      onClose();
      toast(t("login.on_hosted"));
    });

  const builtins = status.providers.filter((p) => !p.custom);
  const customs = status.providers.filter((p) => p.custom);
  const keyHint =
    entry?.logged_in && entry.needs_key
      ? t("login.key_kept")
      : entry && !entry.needs_key
        ? t("login.key_optional")
        : "";

  return (
    <Card
      title={t("login.heading")}
      class="model-login-card"
      onClose={onClose}
      busy={busy}
      onEnter={(e) => {
        if (e.target instanceof HTMLSelectElement || e.target instanceof HTMLButtonElement) return;
        // The clarifier's row saves its own login.
        if (e.target instanceof Element && e.target.closest(".clarifier-row")) return;
        e.preventDefault();
        void save();
      }}
      actions={
        <Actions
          start={
            <>
              {ownLogin && entry && (
                <button type="button" class="button danger-outline" name="forget" onClick={() => void forget()}>
                  {t("login.forget")}
                </button>
              )}
              {status.official_login && (
                <button type="button" class="button" name="hosted" onClick={() => void useHosted()}>
                  {t("login.hosted")}
                </button>
              )}
            </>
          }
        >
          <button type="button" class="button" name="check" onClick={() => void check()}>
            {t("login.check")}
          </button>
          <button type="button" class="button primary" name="save" onClick={() => void save()}>
            {t("login.save")}
          </button>
        </Actions>
      }
    >
      <div class="rows">
        <FormRow
          label={t("login.provider")}
          control={(id) => (
            <select
              id={id}
              name="provider"
              data-autofocus
              value={form.provider}
              onChange={(e) => pick((e.currentTarget as HTMLSelectElement).value)}
            >
              {builtins.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.label}
                </option>
              ))}
              {customs.length > 0 && (
                <optgroup label={t("login.saved_custom")}>
                  {customs.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.label}
                    </option>
                  ))}
                </optgroup>
              )}
              <option value={NEW_CUSTOM}>{t("login.new_custom")}</option>
            </select>
          )}
        />
        {custom && (
          <FormRow
            label={t("login.name")}
            control={(id) => (
              <input
                id={id}
                name="name"
                type="text"
                autocomplete="off"
                spellcheck={false}
                value={form.name}
                onInput={(e) => edit({ name: (e.currentTarget as HTMLInputElement).value })}
              />
            )}
          />
        )}
        <FormRow
          label={t("login.api_key")}
          hint={keyHint || undefined}
          control={(id) => (
            <input
              id={id}
              name="api_key"
              type="password"
              autocomplete="off"
              value={form.apiKey}
              onInput={(e) => edit({ apiKey: (e.currentTarget as HTMLInputElement).value })}
            />
          )}
        />
        <FormRow
          label={t("login.base_url")}
          hint={entry?.default_base_url ? t("login.base_url_default", { url: entry.default_base_url }) : undefined}
          control={(id) => (
            <input
              id={id}
              name="base_url"
              type="url"
              autocomplete="off"
              spellcheck={false}
              placeholder={entry?.default_base_url || "https://"}
              value={form.baseUrl}
              onInput={(e) => edit({ baseUrl: (e.currentTarget as HTMLInputElement).value })}
            />
          )}
        />
        <FormRow
          label={t("login.max_steps")}
          hint={t("login.max_steps_hint", { n: status.default_max_steps })}
          control={(id) => (
            <input
              id={id}
              name="max_steps"
              type="number"
              min={1}
              max={1000}
              placeholder={String(status.default_max_steps)}
              value={form.maxSteps}
              onInput={(e) => edit({ maxSteps: (e.currentTarget as HTMLInputElement).value })}
            />
          )}
        />
      </div>
      <p class="model-note" role="status">
        {note}
      </p>
      <ErrorLine text={error} />
      {status.role === "administrator" && <ClarifierRow commands={commands} status={status} setStatus={setStatus} />}
    </Card>
  );
}

export function openModelLoginCard(commands: Api): void {
  refreshStatus(commands).then(
    (status) => showCard(<ModelLoginCard commands={commands} status={status} onClose={closeCard} />),
    toastError,
  );
}

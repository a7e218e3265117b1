// The settings card, opened by "/settings": the general settings and the
// assistant's. Every control calls its command and redraws from the answered
// view; a command that fails shows its text for a moment and the control
// goes back to the last view's value. Enter and Escape close the card.
import { useEffect, useState } from "preact/hooks";
import { closeCard, showCard } from "../cards/card_host";
import { t } from "../lib/i18n";
import { applyStatus, type Call, held, refreshStatus, type SettingsView, type StatusView } from "./views";

export const LANGUAGES = [
  "en",
  "de",
  "de-formal",
  "fr",
  "fr-ca",
  "pt",
  "pt-informal",
  "pt-br",
  "nl",
  "nl-formal",
  "es",
  "es-formal",
] as const;

type Loaded = { status: StatusView; settings: SettingsView; scholar: boolean; startup: boolean };

type PromptList = { prompts?: { id: string; default?: boolean }[] };

async function load(call: Call): Promise<Loaded> {
  const status = await refreshStatus(call);
  const settings = (await call("get_settings")) as SettingsView;
  let scholar = false;
  try {
    const list = (await call("list_system_prompts")) as PromptList;
    scholar = (list.prompts ?? []).some((p) => p.id === "scholar" && p.default === true);
  } catch {
    scholar = false;
  }
  let startup = false;
  try {
    startup = (await call("get_run_at_startup")) === true;
  } catch {
    startup = false;
  }
  return { status, settings, scholar, startup };
}

export function SettingsCard({ call, onClose }: { call: Call; onClose: () => void }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState("");
  // Bumped to draw the controls afresh from the last views.
  const [drawn, setDrawn] = useState(0);

  useEffect(() => {
    load(call).then(setLoaded, (e) => setError(String(e)));
  }, []);

  // Enter and Escape close the card wherever the focus is; a control drawn
  // afresh after a failure no longer holds it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" || (e.key === "Enter" && !(e.target instanceof HTMLSelectElement))) {
        e.preventDefault();
        // A number being typed is sent before the card goes.
        if (e.target instanceof HTMLInputElement) e.target.blur();
        onClose();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  if (!loaded) {
    return (
      <div class="card settings-card" role="dialog" aria-label={t("settings.heading")}>
        <h2>{t("settings.heading")}</h2>
        {error && <p class="card-error" role="alert">{error}</p>}
      </div>
    );
  }
  const { status, settings } = loaded;

  const failed = (e: unknown) => {
    setError(String(e));
    setTimeout(() => setError((shown) => (shown === String(e) ? "" : shown)), 4000);
    setDrawn((n) => n + 1);
  };
  const withStatus = async (name: string, args: Record<string, unknown>) => {
    try {
      const next = applyStatus(await call(name, args));
      setLoaded({ ...loaded, status: next });
    } catch (e) {
      failed(e);
    }
  };
  const withSettings = async (name: string, args: Record<string, unknown>) => {
    try {
      const next = (await call(name, args)) as SettingsView;
      setLoaded({ ...loaded, settings: next });
    } catch (e) {
      failed(e);
    }
  };
  const setLanguage = async (value: string) => {
    try {
      const next = applyStatus(await call("set_language", { language: value === "" ? null : value }));
      const nextSettings = (await call("get_settings")) as SettingsView;
      setLoaded({ ...loaded, status: next, settings: nextSettings });
    } catch (e) {
      failed(e);
    }
  };
  const setStartup = async (enabled: boolean) => {
    try {
      const answer = await call("set_run_at_startup", { enabled });
      setLoaded({ ...loaded, startup: answer === true });
    } catch (e) {
      failed(e);
    }
  };
  const setScholar = async (on: boolean) => {
    try {
      await call("set_default_system_prompt", { id: on ? "scholar" : "compact" });
      setLoaded({ ...loaded, scholar: on });
    } catch (e) {
      failed(e);
    }
  };
  const onServer = status.storage === "api" && !status.offline;
  const mayUseModel = status.role !== "guest";
  const checked = (e: Event) => (e.target as HTMLInputElement).checked;
  const number = (e: Event) => Number((e.target as HTMLInputElement).value);

  return (
    <div
      class="card settings-card"
      role="dialog"
      aria-label={t("settings.heading")}
      key={drawn}
    >
      <button class="card-close" aria-label={t("card.close")} onClick={onClose}>
        ×
      </button>
      <h2>{t("settings.heading")}</h2>
      <section>
        <h3>{t("settings.general")}</h3>
        <label>
          {t("settings.language")}
          <select name="language" value={status.language ?? ""} onChange={(e) => setLanguage((e.target as HTMLSelectElement).value)}>
            <option value="">{t("settings.language_auto")}</option>
            {LANGUAGES.map((code) => (
              <option key={code} value={code}>
                {t(`language.${code}`)}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input type="checkbox" name="run_at_startup" checked={loaded.startup} onChange={(e) => setStartup(checked(e))} />
          {t("settings.run_at_startup")}
        </label>
        <label>
          {t("settings.window_columns")}
          <input
            type="number"
            name="window_columns"
            min={1}
            max={20}
            value={settings.window_columns}
            onChange={(e) => withSettings("set_window_columns", { columns: held(number(e), 1, 20) })}
          />
        </label>
        {onServer && (
          <label>
            {t("settings.inbox_minutes")}
            <input
              type="number"
              name="inbox_check_minutes"
              min={3}
              max={1440}
              value={status.inbox_check_minutes}
              onChange={(e) => withStatus("set_inbox_check_minutes", { minutes: held(number(e), 3, 1440) })}
            />
          </label>
        )}
      </section>
      {mayUseModel && (
        <section>
          <h3>{t("settings.assistant")}</h3>
          <label>
            <input type="checkbox" name="citations" checked={loaded.scholar} onChange={(e) => setScholar(checked(e))} />
            {t("settings.citations")}
          </label>
          {(["coach_ask", "coach_clarifier", "stub_app_images"] as const).map((key) => (
            <label key={key}>
              <input
                type="checkbox"
                name={key}
                checked={status[key]}
                onChange={(e) => withStatus(`set_${key}`, { enabled: checked(e) })}
              />
              {t(`settings.${key}`)}
            </label>
          ))}
          <label>
            {t("settings.web_image_kb")}
            <input
              type="number"
              name="web_image_kb"
              min={10}
              max={150}
              step={5}
              value={status.web_image_kb}
              onChange={(e) => withStatus("set_web_image_kb", { kb: held(number(e), 10, 150) })}
            />
          </label>
        </section>
      )}
      {error && (
        <p class="card-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function openSettingsCard(call: Call): void {
  showCard(<SettingsCard call={call} onClose={closeCard} />);
}

// The settings card's general section: the language, the look, the start
// with the computer, the windows per row and, with the library on the
// server, how often the inbox is checked. The appearance and motion choices
// are the theme engine's, kept by the front end itself.
import { useState } from "preact/hooks";
import { t } from "../lib/i18n";
import { FormRow, Section, Switch } from "../kit/card";
import { fieldNumber, held } from "./number_field";
import type { SettingsEdits } from "./settings_edits";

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

// The look's choices, through the theme engine when it runs on this page.
function Look() {
  const themes = window.qemoThemes;
  const [mode, setMode] = useState(themes?.mode() ?? "system");
  const [motion, setMotion] = useState(themes?.motion() ?? "system");
  if (!themes) return null;
  return (
    <>
      <FormRow
        label={t("settings.appearance")}
        control={(id) => (
          <select
            id={id}
            name="appearance"
            value={mode}
            onChange={(e) => {
              const next = (e.currentTarget as HTMLSelectElement).value as typeof mode;
              themes.setMode(next);
              setMode(themes.mode());
            }}
          >
            {themes.modes().map((m) => (
              <option key={m} value={m}>
                {t(`appearance.${m}`)}
              </option>
            ))}
          </select>
        )}
      />
      <FormRow
        label={t("settings.motion")}
        control={(id) => (
          <select
            id={id}
            name="motion"
            value={motion}
            onChange={(e) => {
              const next = (e.currentTarget as HTMLSelectElement).value as typeof motion;
              themes.setMotion(next);
              setMotion(themes.motion());
            }}
          >
            {themes.motions().map((m) => (
              <option key={m} value={m}>
                {t(`motion.${m}`)}
              </option>
            ))}
          </select>
        )}
      />
    </>
  );
}

type GeneralProps = SettingsEdits & {
  setLanguage: (value: string) => Promise<boolean>;
  setColumns: (value: number) => Promise<boolean>;
};

export function GeneralSection({ commands, loaded, change, withStatus, setLanguage, setColumns }: GeneralProps) {
  const { status, settings } = loaded;
  const onServer = status.storage === "api" && !status.offline;
  return (
    <Section title={t("settings.general")}>
      <FormRow
        label={t("settings.language")}
        control={(id) => (
          <select
            id={id}
            name="language"
            data-autofocus
            value={status.language ?? ""}
            onChange={(e) => setLanguage((e.currentTarget as HTMLSelectElement).value)}
          >
            <option value="">{t("settings.language_auto")}</option>
            {LANGUAGES.map((code) => (
              <option key={code} value={code}>
                {t(`language.${code}`)}
              </option>
            ))}
          </select>
        )}
      />
      <Look />
      <FormRow
        label={t("settings.run_at_startup")}
        control={(id) => (
          <Switch
            id={id}
            name="run_at_startup"
            checked={loaded.startup}
            onChange={(on) => change({}, async () => ({ startup: await commands.set_run_at_startup({ enabled: on }) }))}
          />
        )}
      />
      <FormRow
        label={t("settings.window_columns")}
        control={(id) => (
          <input
            id={id}
            type="number"
            name="window_columns"
            min={1}
            max={20}
            value={settings.window_columns}
            onChange={(e) => setColumns(fieldNumber(e))}
          />
        )}
      />
      {onServer && (
        <FormRow
          label={t("settings.inbox_minutes")}
          control={(id) => (
            <input
              id={id}
              type="number"
              name="inbox_check_minutes"
              min={3}
              max={1440}
              value={status.inbox_check_minutes}
              onChange={(e) => {
                const minutes = held(fieldNumber(e), 3, 1440);
                withStatus({ inbox_check_minutes: minutes }, () => commands.set_inbox_check_minutes({ minutes }));
              }}
            />
          )}
        />
      )}
    </Section>
  );
}

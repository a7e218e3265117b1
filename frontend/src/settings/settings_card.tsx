// The settings card, opened by "/settings": the general settings and the
// assistant's. Every control calls its command and redraws from the answered
// view; a command that fails shows its text for a moment and the control
// goes back to the last view's value. Enter and Escape close the card.
// The appearance and motion choices are the theme engine's, kept by the
// front end itself.
import { useEffect, useState } from "preact/hooks";
import type { Api, PromptList, SettingsView, StatusView } from "../lib/api";
import { t } from "../lib/i18n";
import { Card, ErrorLine, FormRow, Section, Switch } from "../kit/card";
import { errorText, useCommand } from "../kit/command";
import { closeCard, showCard } from "../kit/host";
import { applyStatus, held, languageReady, refreshStatus } from "./views";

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

type Loaded = { status: StatusView; settings: SettingsView; prompts: PromptList; startup: boolean };

async function load(commands: Api): Promise<Loaded> {
  const status = await refreshStatus(commands);
  const settings = await commands.get_settings();
  const prompts = await commands.list_system_prompts();
  // A failure to read it counts as off.
  const startup = await commands.get_run_at_startup().catch(() => false);
  return { status, settings, prompts, startup };
}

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

// Citations are on while the default prompt is the built-in "scholar".
function citationsOn(list: PromptList): boolean {
  return list.prompts.some((p) => p.id === "scholar" && p.default);
}

export const EFFORTS = ["low", "medium", "high", "xhigh", "max"] as const;

const SWITCHES = [
  ["coach_ask", "set_coach_ask"],
  ["coach_clarifier", "set_coach_clarifier"],
  ["stub_app_images", "set_stub_app_images"],
] as const;

export function SettingsCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // `drawn` draws the controls afresh from the last views.
  const { busy, error, setError, drawn, redraw, run, load: read } = useCommand();

  useEffect(() => read(load(commands), setLoaded), []);

  // Enter closes the card wherever the focus is, except in the lists.
  const onEnter = (e: KeyboardEvent) => {
    if (e.target instanceof HTMLSelectElement) return;
    e.preventDefault();
    // A number being typed is sent before the card goes.
    if (e.target instanceof HTMLInputElement) e.target.blur();
    onClose();
  };
  const frame = { title: t("settings.heading"), class: "settings-card", onClose, onEnter, busy };

  if (!loaded) {
    return (
      <Card {...frame}>
        <ErrorLine text={error} />
      </Card>
    );
  }
  const { status, settings } = loaded;

  const failed = (e: unknown) => {
    const text = errorText(e);
    setError(text);
    setTimeout(() => setError((shown) => (shown === text ? "" : shown)), 4000);
    redraw();
  };
  // One change: the control shows the person's value at once (`shown`), the
  // command runs, and the card redraws from the view it answers; a failure
  // puts the last views back.
  type Shown = { status?: Partial<StatusView>; settings?: Partial<SettingsView> };
  const change = (shown: Shown, work: () => Promise<Partial<Loaded>>) =>
    run(async () => {
      const before = loaded;
      setLoaded((last) => ({
        ...last!,
        status: { ...last!.status, ...shown.status },
        settings: { ...last!.settings, ...shown.settings },
      }));
      try {
        const next = await work();
        setLoaded((last) => ({ ...last!, ...next }));
      } catch (e) {
        setLoaded(before);
        failed(e);
      }
    });
  const withStatus = (shown: Partial<StatusView>, send: () => Promise<StatusView>) =>
    change({ status: shown }, async () => ({ status: applyStatus(await send()) }));
  const setLanguage = (value: string) => {
    const language = value === "" ? null : value;
    return change({ status: { language } }, async () => {
      const next = applyStatus(await commands.set_language({ language }));
      // The card is drawn anew once the page speaks the new language.
      await languageReady();
      return { status: next, settings: await commands.get_settings() };
    });
  };
  const setColumns = (value: number) => {
    const columns = held(value, 1, 20);
    return change({ settings: { window_columns: columns } }, async () => ({
      settings: await commands.set_window_columns({ columns }),
    }));
  };

  // Shown at once as the default it asks for; the answered list decides.
  const setCitations = (on: boolean) =>
    run(async () => {
      const before = loaded;
      const id = on ? "scholar" : "compact";
      setLoaded((last) => ({
        ...last!,
        prompts: { ...last!.prompts, prompts: last!.prompts.prompts.map((p) => ({ ...p, default: p.id === id })) },
      }));
      try {
        const prompts = await commands.set_default_system_prompt({ id });
        setLoaded((last) => ({ ...last!, prompts }));
      } catch (e) {
        setLoaded(before);
        failed(e);
      }
    });

  const onServer = status.storage === "api" && !status.offline;
  const mayUseModel = status.role !== "guest";
  const number = (e: Event) => Number((e.target as HTMLInputElement).value);

  return (
    <Card {...frame}>
      <div class="card-sections" key={drawn}>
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
                onChange={(on) =>
                  change({}, async () => ({ startup: await commands.set_run_at_startup({ enabled: on }) }))
                }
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
                onChange={(e) => setColumns(number(e))}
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
                    const minutes = held(number(e), 3, 1440);
                    withStatus({ inbox_check_minutes: minutes }, () => commands.set_inbox_check_minutes({ minutes }));
                  }}
                />
              )}
            />
          )}
        </Section>
        {mayUseModel && (
          <Section title={t("settings.assistant")}>
            <FormRow
              label={t("settings.effort")}
              control={(id) => (
                <select
                  id={id}
                  name="effort"
                  value={status.effort}
                  onChange={(e) => {
                    const effort = (e.currentTarget as HTMLSelectElement).value;
                    withStatus({ effort }, () => commands.set_effort({ effort }));
                  }}
                >
                  {EFFORTS.map((effort) => (
                    <option key={effort} value={effort}>
                      {t(`effort.${effort}`)}
                    </option>
                  ))}
                </select>
              )}
            />
            <FormRow
              label={t("settings.citations")}
              control={(id) => (
                <Switch id={id} name="citations" checked={citationsOn(loaded.prompts)} onChange={setCitations} />
              )}
            />
            {SWITCHES.map(([key, command]) => (
              <FormRow
                key={key}
                label={t(`settings.${key}`)}
                control={(id) => (
                  <Switch
                    id={id}
                    name={key}
                    checked={status[key]}
                    onChange={(enabled) => withStatus({ [key]: enabled }, () => commands[command]({ enabled }))}
                  />
                )}
              />
            ))}
            <FormRow
              label={t("settings.web_image_kb")}
              control={(id) => (
                <input
                  id={id}
                  type="number"
                  name="web_image_kb"
                  min={10}
                  max={150}
                  step={5}
                  value={status.web_image_kb}
                  onChange={(e) => {
                    const kb = held(number(e), 10, 150);
                    withStatus({ web_image_kb: kb }, () => commands.set_web_image_kb({ kb }));
                  }}
                />
              )}
            />
          </Section>
        )}
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

export function openSettingsCard(commands: Api): void {
  showCard(<SettingsCard commands={commands} onClose={closeCard} />);
}

// The settings card, opened by "/settings": the general settings and the
// assistant's. Every control calls its command and redraws from the answered
// view; a command that fails shows its text for a moment and the control
// goes back to the last view's value. Enter and Escape close the card.
// Each section is drawn by a file of its own beside this one.
import { useEffect, useState } from "preact/hooks";
import type { Api, StatusView } from "../lib/api";
import { t } from "../lib/i18n";
import { Card, ErrorLine } from "../kit/card";
import { errorText, useCommand } from "../kit/command";
import { closeCard, showCard } from "../kit/host";
import { applyStatus, languageReady, refreshStatus } from "../lib/status";
import { held } from "./number_field";
import type { Loaded, Shown } from "./settings_edits";
import { GeneralSection } from "./settings_general";
import { AssistantSection } from "./settings_assistant";

async function load(commands: Api): Promise<Loaded> {
  const status = await refreshStatus(commands);
  const settings = await commands.get_settings();
  const prompts = await commands.list_system_prompts();
  // A failure to read it counts as off.
  const startup = await commands.get_run_at_startup().catch(() => false);
  return { status, settings, prompts, startup };
}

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
  const { status } = loaded;

  const failed = (e: unknown) => {
    const text = errorText(e);
    setError(text);
    setTimeout(() => setError((shown) => (shown === text ? "" : shown)), 4000);
    redraw();
  };
  // One change: the control shows the person's value at once (`shown`), the
  // command runs, and the card redraws from the view it answers; a failure
  // puts the last views back.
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

  const mayUseModel = status.role !== "guest";
  const edits = { commands, loaded, change, withStatus };

  return (
    <Card {...frame}>
      <div class="card-sections" key={drawn}>
        <GeneralSection {...edits} setLanguage={setLanguage} setColumns={setColumns} />
        {mayUseModel && <AssistantSection {...edits} setCitations={setCitations} />}
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

export function openSettingsCard(commands: Api): void {
  showCard(<SettingsCard commands={commands} onClose={closeCard} />);
}

// The settings card's assistant section: how hard the model thinks,
// citations, the prompt coach's switches and the size of web pictures.
import type { PromptList } from "../lib/api";
import { t } from "../lib/i18n";
import { FormRow, Section, Switch } from "../kit/card";
import { fieldNumber, held } from "./number_field";
import type { SettingsEdits } from "./settings_edits";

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

type AssistantProps = SettingsEdits & { setCitations: (on: boolean) => Promise<boolean> };

export function AssistantSection({ commands, loaded, withStatus, setCitations }: AssistantProps) {
  const { status } = loaded;
  return (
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
              const kb = held(fieldNumber(e), 10, 150);
              withStatus({ web_image_kb: kb }, () => commands.set_web_image_kb({ kb }));
            }}
          />
        )}
      />
    </Section>
  );
}

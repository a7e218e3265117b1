// The typed commands of the settings: "/settings", "/mode", "/auto-fix",
// "/coach", "/theme", "/model-login", "/model [id]", "/security" and "/quit".
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import type { TypedActions } from "../lib/typed_command";
import { closeTask, frontTask, openTasks } from "../lib/front_task";
import { ConfirmDialog } from "../kit/dialog";
import { Card } from "../kit/card";
import { toastError } from "../kit/command";
import { closeCard, showCard, toast } from "../kit/host";
import { openSettingsCard } from "./settings_card";
import { openSecurityCard } from "./security_card";
import { runThemeCommand } from "./theme_card";
import { openModelLoginCard } from "./model_cards";
import { chooseModelNamed, openModelPicker } from "./model_picker";
import { applyStatus, currentStatus, refreshStatus } from "../lib/status";

async function setMultitask(commands: Api, on: boolean): Promise<void> {
  const status = currentStatus() ?? (await refreshStatus(commands));
  if (status.multitask === on) {
    toast(t(on ? "mode.already_multi" : "mode.already_single"));
    return;
  }
  const others = () => openTasks().filter((task) => task !== frontTask());
  if (!on && others().length > 0) {
    // The other tasks close only once the person said so.
    const turnOff = async () => {
      applyStatus(await commands.set_multitask({ enabled: false }));
      for (const task of others()) await closeTask(task);
    };
    showCard(
      <ConfirmDialog
        heading={t("tasks.single_heading")}
        text={t("tasks.single_text", { n: others().length })}
        confirm={t("tasks.single_confirm")}
        onCancel={closeCard}
        onConfirm={() => {
          closeCard();
          turnOff().catch(toastError);
        }}
      />,
    );
    return;
  }
  applyStatus(await commands.set_multitask({ enabled: on }));
}

function ModePicker({ commands }: { commands: Api }) {
  const pick = (on: boolean) => {
    closeCard();
    setMultitask(commands, on).catch(toastError);
  };
  const multitask = currentStatus()?.multitask;
  return (
    <Card title={t("mode.heading")} class="mode-card" onClose={closeCard}>
      <div class="choices">
        <button
          type="button"
          class="choice"
          aria-pressed={multitask === true}
          data-autofocus={multitask !== false || undefined}
          onClick={() => pick(true)}
        >
          {t("mode.multi")}
        </button>
        <button
          type="button"
          class="choice"
          aria-pressed={multitask === false}
          data-autofocus={multitask === false || undefined}
          onClick={() => pick(false)}
        >
          {t("mode.single")}
        </button>
      </div>
    </Card>
  );
}

async function toggle(commands: Api, key: "auto_fix" | "coach", arg: string) {
  let on: boolean;
  if (arg === "on" || arg === "off") on = arg === "on";
  else {
    const status = currentStatus() ?? (await refreshStatus(commands));
    on = !status[key];
  }
  applyStatus(
    await (key === "auto_fix" ? commands.set_auto_fix({ enabled: on }) : commands.set_coach({ enabled: on })),
  );
}

export const SETTINGS_COMMANDS: TypedActions = {
  "/settings": ({ commands }) => openSettingsCard(commands),
  "/mode": ({ arg, commands }) => {
    if (arg === "") showCard(<ModePicker commands={commands} />);
    else if (arg.startsWith("multi") || arg === "on") setMultitask(commands, true).catch(toastError);
    else if (arg.startsWith("single") || arg === "off") setMultitask(commands, false).catch(toastError);
    else toast(t("mode.usage"));
  },
  "/auto-fix": ({ arg, commands }) => {
    if (arg === "" || arg === "on" || arg === "off") toggle(commands, "auto_fix", arg).catch(toastError);
    else toast(t("auto_fix.usage"));
  },
  "/coach": ({ arg, commands }) => {
    if (arg === "" || arg === "on" || arg === "off") toggle(commands, "coach", arg).catch(toastError);
    else toast(t("coach.usage"));
  },
  "/theme": ({ arg, commands }) => {
    if (!window.qemoThemes) return false;
    runThemeCommand(arg, commands, window.qemoThemes);
  },
  "/model-login": ({ commands }) => openModelLoginCard(commands),
  // A model id keeps its case.
  "/model": ({ words, commands }) =>
    words.length ? chooseModelNamed(commands, words.join(" ")) : openModelPicker(commands),
  "/security": ({ commands }) => openSecurityCard(commands),
  "/quit": ({ commands }) => void commands.quit().catch(toastError),
};

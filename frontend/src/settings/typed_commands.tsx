// The line commands of the message box: "/settings", "/mode", "/auto-fix",
// "/coach", "/model-tools", "/prompt-select-system", "/prompt-test", "/theme", "/layout", "/check-update",
// "/close-window" ("/cw"), "/export-as-widget", "/model-login", "/model [id]", "/security", "/connectors", "/quit" and
// "/import-local-db". Answers whether the line was one of them.
import { deleteLayout, exportLayout, importLayout, offerUndo, openLayout, saveCurrentLayout } from "../cards/layout_actions";
import { openLayoutsCard } from "../cards/layouts_card";
import { addAnotherDatabase } from "../cards/library_transfer";
import { openModelToolsCard } from "../cards/model_tools_card";
import { openConnectorsCard } from "../cards/connectors_card";
import { openPromptLibraryCard } from "../cards/prompt_library_card";
import { openPromptTestCard } from "../cards/prompt_test_card";
import { checkForUpdates, type Listen } from "../cards/update_card";
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import { closeTask, frontTask, openTasks } from "../lib/front_task";
import { ConfirmDialog } from "../kit/dialog";
import { exportToDesktopWidget } from "../stage/desktop_widgets";
import { shownWindowCount } from "../stage/stage";
import { Card } from "../kit/card";
import { closeCard, showCard, toast } from "../kit/host";
import { openSettingsCard } from "./settings_card";
import { openSecurityCard } from "./security_card";
import { runThemeCommand } from "./theme_card";
import { chooseModelNamed, openModelLoginCard, openModelPicker } from "./model_cards";
import { applyStatus, currentStatus, refreshStatus } from "./views";
import { toastError } from "../kit/command";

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
        <button type="button" class="choice" aria-pressed={multitask === true} data-autofocus={multitask !== false || undefined} onClick={() => pick(true)}>
          {t("mode.multi")}
        </button>
        <button type="button" class="choice" aria-pressed={multitask === false} data-autofocus={multitask === false || undefined} onClick={() => pick(false)}>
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
  applyStatus(await (key === "auto_fix" ? commands.set_auto_fix({ enabled: on }) : commands.set_coach({ enabled: on })));
}

// "/layout [verb] [name]": the verb in any case, the name the rest of the
// line; a first word that is no verb names the layout to open.
function runLayoutCommand(argument: string, commands: Api): void {
  const [verb = ""] = argument.split(/\s/, 1);
  const name = argument.slice(verb.length).trim();
  const orCard = (work: () => Promise<unknown>) => void (name ? work() : openLayoutsCard(commands));
  switch (verb.toLowerCase()) {
    case "":
      void openLayoutsCard(commands);
      return;
    case "save":
      void saveCurrentLayout(commands, name || undefined);
      return;
    case "open":
      orCard(() => openLayout(commands, { name }));
      return;
    case "export":
      orCard(() => exportLayout(commands, name));
      return;
    case "import":
      void importLayout(commands);
      return;
    case "delete":
    case "remove":
      orCard(async () => {
        const pending = await deleteLayout(commands, name);
        if (pending) offerUndo(commands, pending);
      });
      return;
    default:
      void openLayout(commands, { name: argument });
  }
}

export function runTypedCommand(line: string, commands: Api, listen: Listen): boolean {
  const [word, ...rest] = line.trim().split(/\s+/);
  const arg = rest.join(" ").toLowerCase();
  const fail = (e: unknown) => toastError(e);
  switch (word) {
    case "/settings":
      openSettingsCard(commands);
      return true;
    case "/mode":
      if (arg === "") showCard(<ModePicker commands={commands} />);
      else if (arg.startsWith("multi") || arg === "on") setMultitask(commands, true).catch(fail);
      else if (arg.startsWith("single") || arg === "off") setMultitask(commands, false).catch(fail);
      else toast(t("mode.usage"));
      return true;
    case "/auto-fix":
      if (arg === "" || arg === "on" || arg === "off") toggle(commands, "auto_fix", arg).catch(fail);
      else toast(t("auto_fix.usage"));
      return true;
    case "/coach":
      if (arg === "" || arg === "on" || arg === "off") toggle(commands, "coach", arg).catch(fail);
      else toast(t("coach.usage"));
      return true;
    case "/model-tools":
      openModelToolsCard(commands);
      return true;
    case "/prompt-select-system":
      openPromptLibraryCard(commands);
      return true;
    case "/prompt-test":
      openPromptTestCard(commands);
      return true;
    case "/theme":
      if (window.qemoThemes) runThemeCommand(arg, commands, window.qemoThemes);
      return window.qemoThemes !== undefined;
    case "/layout":
      runLayoutCommand(line.trim().slice(word.length).trim(), commands);
      return true;
    case "/check-update":
      void checkForUpdates(commands, listen);
      return true;
    case "/close-window":
    case "/cw": {
      // Without a number, the last window.
      const index = arg === "" ? shownWindowCount() : /^\d+$/.test(arg) ? Number(arg) : NaN;
      if (Number.isNaN(index)) toast(t("stage.bad_window"), { error: true });
      else if (index === 0 && arg === "") toast(t("stage.no_window"));
      else commands.close_window({ task: frontTask(), index }).catch(fail);
      return true;
    }
    case "/model-login":
      openModelLoginCard(commands);
      return true;
    case "/model":
      // A model id keeps its case.
      if (rest.length) chooseModelNamed(commands, rest.join(" "));
      else openModelPicker(commands);
      return true;
    case "/security":
      openSecurityCard(commands);
      return true;
    case "/connectors":
      openConnectorsCard(commands);
      return true;
    case "/export-as-widget":
      exportToDesktopWidget(commands);
      return true;
    case "/quit":
      commands.quit().catch(fail);
      return true;
    case "/import-local-db":
      void addAnotherDatabase(commands);
      return true;
    default:
      return false;
  }
}

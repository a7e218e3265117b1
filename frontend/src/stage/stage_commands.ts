// The typed commands of the windows on the stage: "/close-window [n]" (also
// "/cw") and "/export-as-widget".
import { t } from "../lib/i18n";
import { frontTask } from "../lib/front_task";
import type { TypedAction, TypedActions } from "../lib/typed_command";
import { toastError } from "../kit/command";
import { toast } from "../kit/host";
import { exportToDesktopWidget } from "./desktop_widgets";
import { shownWindowCount } from "./screens";

// Without a number, the last window.
const closeWindow: TypedAction = ({ arg, commands }) => {
  const index = arg === "" ? shownWindowCount() : /^\d+$/.test(arg) ? Number(arg) : NaN;
  if (Number.isNaN(index)) toast(t("stage.bad_window"), { error: true });
  else if (index === 0 && arg === "") toast(t("stage.no_window"));
  else commands.close_window({ task: frontTask(), index }).catch(toastError);
};

export const STAGE_COMMANDS: TypedActions = {
  "/close-window": closeWindow,
  "/cw": closeWindow,
  "/export-as-widget": ({ commands }) => exportToDesktopWidget(commands),
};

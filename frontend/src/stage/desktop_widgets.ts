// The main window's side of desktop widgets: making one from the app on
// screen, opening a widget's app here, and answering a widget's requests
// for the shared page data this window keeps.
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import { frontTask } from "../lib/front_task";
import { closeCard, toast } from "../kit/host";
import { appOnScreen } from "./screens";
import { toastError } from "../kit/command";

import type { Listen } from "../lib/events";

export function exportToDesktopWidget(commands: Api): void {
  if (!appOnScreen()) {
    toast(t("msg.open_app_first"));
    return;
  }
  commands.desktop_widget_add({ task: frontTask() }).then(() => toast(t("deskwidget.added")), toastError);
}

export function installDesktopWidgetEvents(commands: Api, listen: Listen): void {
  listen("deskwidget://open", (payload) => {
    if (typeof payload !== "number") return;
    closeCard();
    commands.open_from_cache({ task: frontTask(), id: payload }).catch(toastError);
  });
  // Until this window keeps shared page data, a widget's request is answered
  // at once with why, rather than left to run out.
  listen("deskwidget://shared", (payload) => {
    const id = (payload as { id?: unknown } | null)?.id;
    if (typeof id !== "number") return;
    commands
      .desktop_widget_shared_done({ id, value: null, error: t("deskwidget.shared_unavailable") })
      .catch(() => undefined);
  });
}

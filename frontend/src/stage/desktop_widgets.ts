// The main window's side of desktop widgets: making one from the app on
// screen, opening a widget's app here, and answering a widget's requests
// for the shared page data this window keeps.
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import { sharedAnswer } from "../data/shared_answer";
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
  // A widget's or app window's page runs no shared data of its own: this
  // window answers for its app, from the same draft or space as its pages.
  listen("deskwidget://shared", (payload) => {
    const call = (payload ?? {}) as { id?: unknown; app?: unknown; method?: unknown; args?: unknown };
    const { id } = call;
    if (typeof id !== "number") return;
    const method = String(call.method ?? "");
    const args = call.args && typeof call.args === "object" ? (call.args as Record<string, unknown>) : {};
    const done = (value: unknown, error: string | null) =>
      commands.desktop_widget_shared_done({ id, value: value ?? null, error }).catch(() => undefined);
    commands
      .shared_call_app({ appId: Number(call.app), method, args })
      .then((place) => sharedAnswer(place, method, args, localStorage))
      .then(
        (value) => done(value, null),
        (error: unknown) => done(null, typeof error === "string" ? error : String((error as Error)?.message ?? error)),
      );
  });
}

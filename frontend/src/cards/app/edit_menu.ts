// The Edit menu of the main window: undo and redo through the versions of
// the app on screen, the versions panel, deleting the app, the trash and
// the request history.
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { deleteCurrentApp } from "./delete_app";
import { openHistoryCard } from "../library/history_card";
import { openTrashCard } from "../library/trash_card";
import { openVersionsCard, stepVersion } from "./versions_card";

export function editMenu(commands: Api) {
  return {
    id: "edit",
    label: t("menu.edit"),
    items: [
      { id: "undo_change", label: t("edit.undo"), run: () => void stepVersion(commands, -1) },
      { id: "redo_change", label: t("edit.redo"), run: () => void stepVersion(commands, 1) },
      { id: "versions", label: t("edit.versions"), run: () => void openVersionsCard(commands) },
      { id: "delete_app", label: t("edit.delete"), run: () => void deleteCurrentApp(commands) },
      { id: "trash", label: t("edit.trash"), run: () => void openTrashCard(commands) },
      { id: "request_history", label: t("edit.history"), run: () => void openHistoryCard(commands) },
    ],
  };
}

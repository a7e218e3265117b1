// The File menu's "Import apps": every app page of a picked ZIP archive
// that the library does not hold yet is added. While it runs, the caption
// shows how many entries are read, with a button that stops it; the counts
// go to the caption at the end, with how far it got when it was stopped or
// ended by an error, and a cancelled dialog says nothing.
import type { Api, AppImportCounts } from "../../lib/api";
import type { Listen } from "../../lib/events";
import { t } from "../../lib/i18n";
import { flash } from "../../kit/caption";
import { errorText } from "../../kit/command";

let nextImport = 1;

function outcomeText(counts: AppImportCounts): string {
  const { added, present, skipped } = counts;
  const reached = { added, present, skipped, done: counts.done ?? 0, total: counts.total ?? 0 };
  if (counts.error !== undefined)
    return t("appfile.apps_import_failed", { ...reached, error: errorText(counts.error) });
  if (counts.stopped) return t("appfile.apps_import_stopped", reached);
  return t("appfile.apps_imported", { added, present, skipped });
}

export async function importAppsArchive(commands: Api, listen: Listen): Promise<void> {
  const progress = `apps-import-${nextImport++}`;
  const stopAction = {
    label: t("appfile.apps_import_stop"),
    run: () => void commands.stop_apps_import({ progress }).catch(() => undefined),
  };
  const unlisten = listen("files://progress", (payload) => {
    const p = payload as { id?: string; done?: number; total?: number };
    if (p.id === progress && p.total)
      flash(t("appfile.apps_importing", { done: p.done ?? 0, total: p.total }), { action: stopAction });
  });
  try {
    const counts = await commands.import_apps_zip({ progress });
    if (!counts) return;
    flash(outcomeText(counts), { error: counts.error !== undefined });
  } catch (failure) {
    flash(errorText(failure), { error: true });
  } finally {
    unlisten();
  }
}

// The File menu's "Import apps": every app page of a picked ZIP archive
// that the library does not hold yet is added; the counts go to the
// caption, and a cancelled dialog says nothing.
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { flash } from "../../kit/caption";
import { errorText } from "../../kit/command";

export async function importAppsArchive(commands: Api): Promise<void> {
  try {
    const counts = await commands.import_apps_zip();
    if (!counts) return;
    flash(t("appfile.apps_imported", counts));
  } catch (failure) {
    flash(errorText(failure), { error: true });
  }
}

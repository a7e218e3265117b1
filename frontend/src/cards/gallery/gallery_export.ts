// The administrator's export of the whole public gallery into one ZIP
// archive, told in the toast: first that it fetches, then where it went.
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { toast } from "../../kit/host";
import { toastError } from "../../kit/command";

export async function exportGallery(commands: Api): Promise<void> {
  toast(t("gallery.export_fetching"));
  try {
    const written = await commands.export_gallery_zip();
    if (written) toast(t("gallery.exported", { n: written.n, path: written.path }));
  } catch (failure) {
    toastError(failure);
  }
}

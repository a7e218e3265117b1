// How the file explorer names a folder.
import { t } from "../../lib/i18n";

// A dropped archive's folder bears this mark until the drop has ended: one
// that keeps it was cut short. Shown in the person's language.
const INCOMPLETE_MARK = " (incomplete)";
export const folderLabel = (name: string): string =>
  name.endsWith(INCOMPLETE_MARK) && name.length > INCOMPLETE_MARK.length
    ? t("files.incomplete_folder", { name: name.slice(0, -INCOMPLETE_MARK.length) })
    : name;

// The file explorer's path bar: the top and each folder down to the one
// shown; each crumb opens its folder and takes dragged items.
import { t } from "../../lib/i18n";
import type { VFolder } from "../../lib/vfiles_api";
import type { FileDrag } from "./files_drag";
import { folderLabel } from "./folder_label";

type PathProps = { path: VFolder[]; open: (at: number | null) => void; drag: FileDrag };

export function FilesPath({ path, open, drag: { dropOn } }: PathProps) {
  return (
    <nav class="files-path" aria-label={t("files.path")}>
      <button
        type="button"
        class="files-crumb"
        name="files_root"
        {...dropOn(null, "crumb-root")}
        onClick={() => open(null)}
      >
        {t("files.root")}
      </button>
      {path.map((f) => (
        <span key={f.id} class="files-crumb-step">
          <span aria-hidden="true">{"\u203a"}</span>
          <button
            type="button"
            class="files-crumb"
            data-folder={f.id}
            {...dropOn(f.id, `crumb-${f.id}`)}
            onClick={() => open(f.id)}
          >
            {folderLabel(f.name)}
          </button>
        </span>
      ))}
    </nav>
  );
}

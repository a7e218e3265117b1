// The file explorer's tree of every folder beside the open folder's
// contents; the open folder is marked, and each folder takes dragged items.
import { t } from "../../lib/i18n";
import type { VFolder } from "../../lib/vfiles_api";
import type { FileDrag } from "./files_drag";
import { childFolders } from "./files_tree";
import { folderLabel } from "./folder_label";

type TreeProps = { folders: VFolder[]; folder: number | null; open: (at: number) => void; drag: FileDrag };

export function FolderTree({ folders, folder, open, drag: { dragStart, dropOn } }: TreeProps) {
  const tree = (parent: number | null, depth: number) =>
    childFolders(folders, parent).map((f) => (
      <li key={f.id}>
        <button
          type="button"
          class={`files-tree-item${f.id === folder ? " current" : ""}`}
          style={{ paddingLeft: `calc(var(--space-2) + ${depth} * var(--space-3))` }}
          data-folder={f.id}
          aria-current={f.id === folder || undefined}
          draggable
          onDragStart={dragStart({ files: [], folders: [f.id] })}
          {...dropOn(f.id, `tree-${f.id}`)}
          onClick={() => open(f.id)}
        >
          {folderLabel(f.name)}
        </button>
        <ul>{tree(f.id, depth + 1)}</ul>
      </li>
    ));
  return (
    <ul class="files-tree" aria-label={t("files.folders")}>
      {tree(null, 0)}
    </ul>
  );
}

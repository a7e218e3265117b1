// The open folder's contents in the file explorer: its folders first, then
// its files in the order asked for (or every match of a search), with what
// each row does, the count and the next page.
import { t } from "../../lib/i18n";
import type { VFile, VFolder } from "../../lib/vfiles_api";
import { FileIcon, FolderIcon } from "./file_icons";
import type { FileDrag } from "./files_drag";
import type { Removing } from "./files_remove";
import { formatSize } from "./files_tree";
import { folderLabel } from "./folder_label";

type ListProps = {
  inside: VFolder[];
  files: VFile[];
  selected: number | null;
  setSelected: (id: number) => void;
  open: (at: number) => void;
  renameFolder: (f: VFolder) => Promise<void>;
  openFile: (file: VFile) => Promise<unknown>;
  exportFile: (file: VFile) => Promise<unknown>;
  setRemoving: (removing: Removing) => void;
  busy: boolean;
  searching: boolean;
  total: number;
  next: number | null;
  more: () => Promise<unknown>;
  drag: FileDrag;
};

export function FilesList(props: ListProps) {
  const { inside, files, selected, setSelected, open, renameFolder, openFile, exportFile, setRemoving } = props;
  const { busy, searching, total, next, more } = props;
  const { dragStart, dropOn } = props.drag;
  return (
    <div class="files-main">
      <ul class="files-list">
        {inside.map((f) => (
          <li
            key={`d${f.id}`}
            class="files-row files-folder"
            data-folder={f.id}
            draggable
            onDragStart={dragStart({ files: [], folders: [f.id] })}
            {...dropOn(f.id, `row-${f.id}`)}
          >
            <button type="button" class="files-name" onClick={() => open(f.id)}>
              <FolderIcon />
              {folderLabel(f.name)}
            </button>
            <button type="button" class="button subtle" name="rename_folder" onClick={() => void renameFolder(f)}>
              {t("files.rename")}
            </button>
            <button
              type="button"
              class="button subtle"
              name="remove_folder"
              onClick={() => setRemoving({ kind: "folder", folder: f })}
            >
              {t("files.remove")}
            </button>
          </li>
        ))}
        {files.map((file) => (
          <li
            key={`f${file.id}`}
            class={`files-row files-file${file.id === selected ? " selected" : ""}`}
            data-file={file.id}
            draggable
            onDragStart={dragStart({ files: [file.id], folders: [] })}
          >
            <button
              type="button"
              class="files-name"
              aria-pressed={file.id === selected}
              onClick={() => setSelected(file.id)}
              onDblClick={() => void openFile(file)}
            >
              <FileIcon />
              {file.name}
            </button>
            <span class="files-size">{formatSize(file.size)}</span>
            <button type="button" class="button subtle" name="open_file" onClick={() => void openFile(file)}>
              {t("files.open")}
            </button>
            <button type="button" class="button subtle" name="export_file" onClick={() => void exportFile(file)}>
              {t("files.export")}
            </button>
            <button
              type="button"
              class="button subtle"
              name="remove_file"
              onClick={() => setRemoving({ kind: "file", file })}
            >
              {t("files.remove")}
            </button>
          </li>
        ))}
      </ul>
      {inside.length === 0 && files.length === 0 && !busy && (
        <p class="files-empty">{searching ? t("files.no_match") : t("files.empty")}</p>
      )}
      <p class="files-count">{t("files.count", { shown: files.length, total })}</p>
      {next !== null && (
        <button type="button" class="button subtle" name="files_more" onClick={() => void more()}>
          {t("files.more")}
        </button>
      )}
    </div>
  );
}

// The question before a stored file or a folder is removed.
import { t } from "../../lib/i18n";
import type { VFile, VFolder } from "../../lib/vfiles_api";
import { ConfirmDialog } from "../../kit/dialog";

export type Removing = { kind: "file"; file: VFile } | { kind: "folder"; folder: VFolder } | null;

type RemoveProps = { removing: NonNullable<Removing>; onCancel: () => void; onConfirm: () => void };

export function RemoveQuestion({ removing, onCancel, onConfirm }: RemoveProps) {
  return (
    <ConfirmDialog
      heading={
        removing.kind === "file"
          ? t("files.remove_file", { name: removing.file.name })
          : t("files.remove_folder", { name: removing.folder.name })
      }
      text={removing.kind === "folder" ? t("files.remove_folder_text") : undefined}
      confirm={t("files.remove")}
      onCancel={onCancel}
      onConfirm={onConfirm}
    />
  );
}

// The file explorer's editor of one stored file: its name, description and
// tags, the folder it sits in, and turning a HEIC picture into another format.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../lib/i18n";
import type { VFile, VFolder } from "../../lib/vfiles_api";
import { formatTime } from "../library/history_format";
import { folderPath, formatSize } from "./files_tree";

const isHeic = (file: VFile) => /\.(heic|heif)$/i.test(file.name);

// Each folder by its path from the top, for choosing where a file goes.
export function folderChoices(folders: VFolder[]): { id: number; label: string }[] {
  return folders
    .map((f) => ({
      id: f.id,
      label: folderPath(folders, f.id)
        .map((p) => p.name)
        .join(" / "),
    }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

export function FileEditor({
  file,
  folders,
  onSave,
  onMove,
  onConvert,
}: {
  file: VFile;
  folders: VFolder[];
  onSave: (name: string, description: string, tags: string) => void;
  onMove: (folder: number | null) => void;
  onConvert: () => void;
}) {
  const [name, setName] = useState(file.name);
  const [description, setDescription] = useState(file.description);
  const [tags, setTags] = useState(file.tags.join(", "));
  useEffect(() => {
    setName(file.name);
    setDescription(file.description);
    setTags(file.tags.join(", "));
  }, [file]);
  return (
    <form
      class="files-editor"
      onSubmit={(e) => {
        e.preventDefault();
        onSave(name, description, tags);
      }}
    >
      <label class="field">
        <span class="field-label">{t("files.name")}</span>
        <input type="text" name="file_name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <label class="field">
        <span class="field-label">{t("files.description")}</span>
        <textarea
          name="file_description"
          rows={2}
          value={description}
          onInput={(e) => setDescription(e.currentTarget.value)}
        />
      </label>
      <label class="field">
        <span class="field-label">{t("files.tags")}</span>
        <input
          type="text"
          name="file_tags"
          value={tags}
          placeholder={t("files.tags_hint")}
          onInput={(e) => setTags(e.currentTarget.value)}
        />
      </label>
      {/* Moving without a mouse: the same as dragging onto a folder. */}
      <label class="field">
        <span class="field-label">{t("files.folder")}</span>
        <select
          name="file_folder"
          value={file.folder_id === null ? "" : String(file.folder_id)}
          onChange={(e) => onMove(e.currentTarget.value === "" ? null : Number(e.currentTarget.value))}
        >
          <option value="">{t("files.root")}</option>
          {folderChoices(folders).map((f) => (
            <option key={f.id} value={String(f.id)}>
              {f.label}
            </option>
          ))}
        </select>
      </label>
      <p class="files-facts">
        {formatSize(file.size)} {"\u00b7"} {file.mime} {"\u00b7"} {t("files.opened", { n: file.open_count })} {"\u00b7"}{" "}
        {formatTime(file.original_modified_at ?? file.updated_at)}
      </p>
      <div class="files-editor-actions">
        <button type="submit" class="button" name="save_file">
          {t("files.save")}
        </button>
        {isHeic(file) && (
          <button type="button" class="button" name="convert_heic" onClick={onConvert}>
            {t("files.convert_heic")}
          </button>
        )}
      </div>
    </form>
  );
}

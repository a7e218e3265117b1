// The file explorer: the person's stored files in their folders. A tree of
// the folders beside the open folder's contents (folders first, then the
// files in the order asked for), a path bar, a search over every folder,
// paging, new folders, renaming, removing, moving by dragging onto a folder,
// editing a file's name, description and tags, opening and exporting, adding
// files (picked or dropped) to the folder shown and converting HEIC photos.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { client, listen } from "../../lib/commands";
import { addFilesFromDialog, importFolderFromDialog, installFolderDrop } from "../../lib/file_intake_ui";
import { t } from "../../lib/i18n";
import type { VFile, VFileSort, VFolder } from "../../lib/vfiles_api";
import { Card, ErrorLine } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard, toast } from "../../kit/host";
import { askName } from "../../kit/question";
import { FileIcon, FolderIcon } from "./file_icons";
import { PAGE, appendPage, childFolders, firstPageSize, folderPath, formatSize } from "./files_tree";
import { useCommand } from "../../kit/command";
import { FileEditor } from "./file_editor";

const SORTS: VFileSort[] = ["name", "modified", "type", "size", "folder"];
const DRAG_TYPE = "application/x-doskel-items";

type Items = { files: number[]; folders: number[] };
type Removing = { kind: "file"; file: VFile } | { kind: "folder"; folder: VFolder } | null;

const say = (line: string, failed: boolean) => toast(line, { error: failed });
// A dropped archive's folder bears this mark until the drop has ended: one
// that keeps it was cut short. Shown in the person's language.
const INCOMPLETE_MARK = " (incomplete)";
export const folderLabel = (name: string): string =>
  name.endsWith(INCOMPLETE_MARK) && name.length > INCOMPLETE_MARK.length
    ? t("files.incomplete_folder", { name: name.slice(0, -INCOMPLETE_MARK.length) })
    : name;

function FilesCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [folder, setFolder] = useState<number | null>(null);
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<VFileSort>("name");
  const [desc, setDesc] = useState(false);
  const [files, setFiles] = useState<VFile[]>([]);
  const [folders, setFolders] = useState<VFolder[]>([]);
  const [next, setNext] = useState<number | null>(null);
  const [total, setTotal] = useState(0);
  const [selected, setSelected] = useState<number | null>(null);
  const [removing, setRemoving] = useState<Removing>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const { busy, error, setError, fail, run } = useCommand();
  const shown = useRef(0);
  shown.current = files.length;
  const body = useRef<HTMLDivElement>(null);

  // Readings can overlap (a drop's reload during another): only the latest
  // one asked for is shown, so an older answer never hides newer files.
  const readings = useRef(0);
  const load = async (at = folder) => {
    const reading = ++readings.current;
    const page = await commands.vfiles_browse({
      folder: at,
      query,
      sort,
      desc,
      limit: firstPageSize(shown.current),
      offset: 0,
    });
    if (reading !== readings.current) return;
    setFiles(page.files);
    setFolders(page.folders);
    setNext(page.next);
    setTotal(page.total);
  };
  const act = (work: () => Promise<unknown>) =>
    run(async () => {
      try {
        setError("");
        await work();
        await load();
      } catch (failure) {
        fail(failure);
      }
    });

  useEffect(() => {
    shown.current = 0;
    void act(async () => undefined);
  }, [folder, query, sort, desc]);

  // The drop listener lives as long as the card and reads the folder and
  // the reload of the moment from here. The reload does not wait its turn
  // as a command: one dropped while the card is busy would leave the new
  // files out of the list.
  const reload = () => load().catch(fail);
  const now = useRef({ folder, reload });
  now.current = { folder, reload };
  useEffect(() => {
    const card = body.current?.closest<HTMLElement>(".files-card");
    if (!card) return;
    return installFolderDrop(
      card,
      commands,
      (bytes, headers, command = "vfile_drop") => client.callBytes(command, bytes, headers),
      () => now.current.folder,
      (line, failed) => {
        say(line, failed);
        void now.current.reload();
      },
      listen,
      (line) => say(line, false),
    );
  }, []);

  const more = () =>
    run(async () => {
      if (next === null) return;
      try {
        const reading = readings.current;
        const page = await commands.vfiles_browse({ folder, query, sort, desc, limit: PAGE, offset: next });
        // A reading of the first page since then has the list afresh.
        if (reading !== readings.current) return;
        setFiles((old) => appendPage(old, page.files));
        setFolders(page.folders);
        setNext(page.next);
        setTotal(page.total);
      } catch (failure) {
        fail(failure);
      }
    });

  const open = (at: number | null) => {
    setSelected(null);
    setFolder(at);
  };
  const move = (items: Items, target: number | null) =>
    act(async () => {
      const answer = await commands.vfiles_move({ ...items, folder: target });
      if (answer.failed.length > 0) throw answer.failed.join("\n");
    });

  // Dragging: the rows say what they carry; folders and crumbs take them.
  const dragStart = (items: Items) => (e: DragEvent) => {
    e.dataTransfer?.setData(DRAG_TYPE, JSON.stringify(items));
    if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
  };
  const dropOn = (target: number | null, key: string) => ({
    "data-drop": key,
    "data-over": dropTarget === key || undefined,
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      setDropTarget(key);
    },
    onDragLeave: () => setDropTarget(null),
    onDrop: (e: DragEvent) => {
      setDropTarget(null);
      // Files from the computer pass on to the card's own drop.
      const text = e.dataTransfer?.getData(DRAG_TYPE);
      if (!text) return;
      e.preventDefault();
      const items = JSON.parse(text) as Items;
      void move(items, target);
    },
  });

  const newFolder = async () => {
    const name = await askName({
      heading: t("files.new_folder"),
      label: t("files.name"),
      value: "",
      confirm: t("files.create"),
    });
    if (name) void act(() => commands.vfolder_create({ parent: folder, name }));
  };
  const renameFolder = async (f: VFolder) => {
    const name = await askName({
      heading: t("files.rename_folder"),
      label: t("files.name"),
      value: f.name,
      confirm: t("files.rename"),
    });
    if (name) void act(() => commands.vfolder_rename({ id: f.id, name }));
  };
  const addFiles = () => act(() => addFilesFromDialog(commands, listen, say, folder));
  const importFolder = () => act(() => importFolderFromDialog(commands, listen, say, folder));
  const convertHeic = (file: VFile) =>
    act(async () => {
      const jpeg = await commands.vfile_convert_heic({ id: file.id });
      setSelected(jpeg.id);
    });
  const openFile = (file: VFile) => act(() => commands.vfile_open_ui({ id: file.id }));
  const exportFile = (file: VFile) =>
    act(async () => {
      const path = await commands.vfile_export_ui({ id: file.id });
      if (path) toast(t("files.exported", { path }));
    });

  const path = folderPath(folders, folder);
  const searching = query.trim() !== "";
  const inside = searching ? [] : childFolders(folders, folder);
  const chosen = files.find((f) => f.id === selected) ?? null;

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
    <Card
      title={t("files.heading")}
      class="files-card"
      onClose={onClose}
      busy={busy}
      actions={
        <>
          <button type="button" class="button" name="add_files" onClick={() => void addFiles()}>
            {t("files.add_menu")}
          </button>
          <button type="button" class="button" name="new_folder" onClick={() => void newFolder()}>
            {t("files.new_folder")}
          </button>
          <button type="button" class="button" name="import_folder" onClick={() => void importFolder()}>
            {t("files.import_folder")}
          </button>
        </>
      }
    >
      <ErrorLine text={error} />
      <div class="files-toolbar">
        <input
          type="search"
          name="files_search"
          aria-label={t("files.search")}
          placeholder={t("files.search")}
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <label class="files-sort">
          <span>{t("files.sort")}</span>
          <select name="files_sort" value={sort} onChange={(e) => setSort(e.currentTarget.value as VFileSort)}>
            {SORTS.map((s) => (
              <option key={s} value={s}>
                {t(`files.sort_${s}`)}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          class="button subtle"
          name="files_desc"
          aria-pressed={desc}
          onClick={() => setDesc(!desc)}
        >
          {desc ? t("files.descending") : t("files.ascending")}
        </button>
      </div>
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
      <div class="files-body" ref={body}>
        <ul class="files-tree" aria-label={t("files.folders")}>
          {tree(null, 0)}
        </ul>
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
        {chosen && (
          <aside class="files-details">
            <FileEditor
              file={chosen}
              folders={folders}
              onMove={(target) => void move({ files: [chosen.id], folders: [] }, target)}
              onSave={(name, description, tags) =>
                void act(() => commands.vfile_update({ id: chosen.id, name, description, tags }))
              }
              onConvert={() => void convertHeic(chosen)}
            />
          </aside>
        )}
      </div>
      {removing && (
        <ConfirmDialog
          heading={
            removing.kind === "file"
              ? t("files.remove_file", { name: removing.file.name })
              : t("files.remove_folder", { name: removing.folder.name })
          }
          text={removing.kind === "folder" ? t("files.remove_folder_text") : undefined}
          confirm={t("files.remove")}
          onCancel={() => setRemoving(null)}
          onConfirm={() => {
            const chosenItem = removing;
            setRemoving(null);
            void act(() =>
              chosenItem.kind === "file"
                ? commands.vfile_remove({ id: chosenItem.file.id })
                : commands.vfolder_remove({ id: chosenItem.folder.id }),
            );
          }}
        />
      )}
    </Card>
  );
}

export function openFilesCard(commands: Api): void {
  showCard(<FilesCard commands={commands} onClose={closeCard} />);
}

// The file explorer: the person's stored files in their folders. A tree of
// the folders beside the open folder's contents (folders first, then the
// files in the order asked for), a path bar, a search over every folder,
// paging, new folders, renaming, removing, moving by dragging onto a folder,
// editing a file's name, description and tags, opening and exporting, adding
// files (picked or dropped) to the folder shown and converting HEIC photos.
// Each part of the card is drawn by a file of its own beside this one.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { client, listen } from "../../lib/commands";
import { addFilesFromDialog, importFolderFromDialog, installFolderDrop } from "../../lib/file_intake_ui";
import { t } from "../../lib/i18n";
import type { VFile, VFileSort, VFolder } from "../../lib/vfiles_api";
import { Card, ErrorLine } from "../../kit/card";
import { closeCard, showCard, toast } from "../../kit/host";
import { askName } from "../../kit/question";
import { PAGE, appendPage, childFolders, firstPageSize, folderPath } from "./files_tree";
import { useCommand } from "../../kit/command";
import { FileEditor } from "./file_editor";
import { type Items, useFileDrag } from "./files_drag";
import { FilesList } from "./files_list";
import { FilesPath } from "./files_path";
import { RemoveQuestion, type Removing } from "./files_remove";
import { FilesToolbar } from "./files_toolbar";
import { FolderTree } from "./files_folder_tree";

const say = (line: string, failed: boolean) => toast(line, { error: failed });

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
  // files out of the list. It is set up as the card is drawn, not after
  // the first paint: until then a drop on the card would go to the
  // window's own, which stores the files without telling the card.
  const reload = () => load().catch(fail);
  const now = useRef({ folder, reload });
  now.current = { folder, reload };
  useLayoutEffect(() => {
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

  const drag = useFileDrag(move);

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
      <FilesToolbar query={query} setQuery={setQuery} sort={sort} setSort={setSort} desc={desc} setDesc={setDesc} />
      <FilesPath path={path} open={open} drag={drag} />
      <div class="files-body" ref={body}>
        <FolderTree folders={folders} folder={folder} open={open} drag={drag} />
        <FilesList
          inside={inside}
          files={files}
          selected={selected}
          setSelected={setSelected}
          open={open}
          renameFolder={renameFolder}
          openFile={openFile}
          exportFile={exportFile}
          setRemoving={setRemoving}
          busy={busy}
          searching={searching}
          total={total}
          next={next}
          more={more}
          drag={drag}
        />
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
        <RemoveQuestion
          removing={removing}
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

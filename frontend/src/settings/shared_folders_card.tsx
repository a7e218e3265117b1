// "Shared folders": the folders of the computer the assistant may use, each
// under a short name. Adding picks a folder in the system's dialog and
// proposes its last part as the name; each folder has a button that stops
// sharing it.
import { useEffect, useState } from "preact/hooks";
import type { Api, SharedFolder } from "../lib/api";
import { t } from "../lib/i18n";
import { Card, ErrorLine, FormRow } from "../kit/card";
import { useCommand } from "../kit/command";
import { closeCard, showCard } from "../kit/host";

// The last part of a path in the form the back end stores names.
export function proposedFolderName(path: string): string {
  const last =
    path
      .replace(/[\\/]+$/, "")
      .split(/[\\/]/)
      .pop() ?? "";
  return last
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_]+/gu, "-")
    .replace(/^-+|-+$/g, "");
}

export function SharedFoldersCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [folders, setFolders] = useState<SharedFolder[] | null>(null);
  const [path, setPath] = useState("");
  const [name, setName] = useState("");
  const { busy, error, run, load } = useCommand();

  useEffect(() => load(commands.get_folders(), setFolders), []);

  const act = (work: () => Promise<void>) => run(work, { clear: true });

  const pick = () =>
    act(async () => {
      const picked = await commands.pick_folder();
      if (picked === null) return;
      setPath(picked);
      setName(proposedFolderName(picked));
    });
  const add = () =>
    act(async () => {
      setFolders(await commands.add_folder({ name, path }));
      setPath("");
      setName("");
    });
  const remove = (folder: string) => act(async () => setFolders(await commands.remove_folder({ name: folder })));

  return (
    <Card
      title={t("folders.heading")}
      class="shared-folders-card"
      onClose={onClose}
      busy={busy}
      actions={
        <>
          <button type="button" class="button" onClick={pick} data-autofocus>
            {t("folders.pick")}
          </button>
          <button type="button" class="button primary" disabled={!path || !name.trim()} onClick={add}>
            {t("folders.add")}
          </button>
        </>
      }
    >
      <p class="form-hint">{t("folders.intro")}</p>
      {folders && folders.length === 0 && <p class="empty">{t("folders.none")}</p>}
      {folders && folders.length > 0 && (
        <ul class="list">
          {folders.map((folder) => (
            <li key={folder.name}>
              <span class="list-text">
                <strong>{folder.name}</strong> {folder.path}
              </span>
              <button
                type="button"
                class="icon-button"
                aria-label={t("folders.remove", { name: folder.name })}
                onClick={() => remove(folder.name)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {path && (
        <FormRow
          label={t("folders.name")}
          hint={path}
          control={(id) => <input id={id} value={name} onInput={(e) => setName(e.currentTarget.value)} />}
        />
      )}
      <ErrorLine text={error} />
    </Card>
  );
}

export function openSharedFoldersCard(commands: Api): void {
  showCard(<SharedFoldersCard commands={commands} onClose={closeCard} />);
}

// The trash: deleted apps and deleted versions of live apps, newest
// deletion first; each restored or deleted for good, or all at once.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { DeletedItem } from "../../lib/history_api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard, toast } from "../../kit/host";
import { formatTime } from "./history_format";
import { errorText, useCommand } from "../../kit/command";

type Asking = { kind: "one"; item: DeletedItem } | { kind: "all" } | null;

function what(item: DeletedItem): string {
  if (item.version !== null) return t("trash.version", { n: item.version });
  return item.versions === 1 ? t("trash.app_one") : t("trash.app", { n: item.versions });
}

function TrashCard({ commands, first, onClose }: { commands: Api; first: DeletedItem[]; onClose: () => void }) {
  const [items, setItems] = useState(first);
  const [asking, setAsking] = useState<Asking>(null);
  const { busy, error, setError, fail, run } = useCommand();

  const act = (work: () => Promise<string | null>) =>
    run(async () => {
      try {
        setError("");
        const done = await work();
        setItems(await commands.deleted_apps());
        if (done) toast(done);
      } catch (failure) {
        fail(failure);
      }
    });
  const item = (entry: DeletedItem) => ({ appId: entry.app_id, versionId: entry.version_id });

  return (
    <Card
      title={t("trash.heading")}
      class="trash-card"
      onClose={onClose}
      busy={busy}
      actions={
        <button
          type="button"
          class="button danger"
          name="empty_trash"
          disabled={items.length === 0}
          onClick={() => setAsking({ kind: "all" })}
        >
          {t("trash.empty_button")}
        </button>
      }
    >
      <ErrorLine text={error} />
      {items.length === 0 ? (
        <p class="trash-empty">{t("trash.empty")}</p>
      ) : (
        <ul class="trash-list">
          {items.map((entry) => (
            <li key={`${entry.app_id}:${entry.version_id ?? "app"}`} class="trash-item" data-app={entry.app_id}>
              <div class="trash-text">
                <strong>{entry.title || t("library.untitled")}</strong>
                <span class="trash-meta">
                  {what(entry)} {"\u00b7"} {t("trash.deleted_at", { date: formatTime(entry.deleted_at) })}
                </span>
                {entry.prompt && <span class="trash-prompt">{entry.prompt}</span>}
              </div>
              <div class="trash-buttons">
                <button
                  type="button"
                  class="button"
                  name="trash_restore"
                  onClick={() =>
                    act(async () => t("trash.restored", { title: await commands.restore_deleted_app(item(entry)) }))
                  }
                >
                  {t("trash.restore")}
                </button>
                <button
                  type="button"
                  class="button subtle"
                  name="trash_purge"
                  onClick={() => setAsking({ kind: "one", item: entry })}
                >
                  {t("trash.purge")}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {asking && (
        <ConfirmDialog
          heading={
            asking.kind === "all"
              ? t("trash.empty_heading")
              : t("trash.purge_heading", { title: asking.item.title || t("library.untitled") })
          }
          confirm={asking.kind === "all" ? t("trash.empty_confirm") : t("trash.purge_confirm")}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const chosen = asking;
            setAsking(null);
            if (chosen.kind === "all")
              void act(async () => t("trash.emptied", { n: await commands.purge_all_deleted_apps() }));
            else
              void act(async () => {
                await commands.purge_deleted_app(item(chosen.item));
                return null;
              });
          }}
        />
      )}
    </Card>
  );
}

export async function openTrashCard(commands: Api): Promise<void> {
  try {
    const items = await commands.deleted_apps();
    showCard(<TrashCard commands={commands} first={items} onClose={closeCard} />);
  } catch (failure) {
    toast(errorText(failure), { error: true });
  }
}

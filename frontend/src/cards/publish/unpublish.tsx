// Taking a page offline: the confirmation (with the page's shared data
// offered for deletion when it has a space), and "/app-unpublish", which
// takes the page named after the app on screen or lets the person pick one.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { SiteSpace } from "../../lib/site_api";
import { t } from "../../lib/i18n";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard } from "../../kit/host";
import { errorText } from "../../kit/command";
import { flash } from "../../kit/caption";
import { askChoice } from "../../kit/question";
import { loadPublishStatus, type PublishContext } from "./publish_dialog";
import { pageNamed } from "./publish_rules";

type UnpublishPage = { slug: string; title: string; url: string | null; gun: SiteSpace | null };

function UnpublishConfirm({ commands, page, onDone }: { commands: Api; page: UnpublishPage; onDone: () => void }) {
  const [deleteData, setDeleteData] = useState(false);
  return (
    <ConfirmDialog
      heading={t("publish.confirm_unpublish", { title: page.title || page.slug })}
      text={t("publish.confirm_unpublish_note", { url: page.url ?? page.slug })}
      confirm={t("publish.unpublish")}
      onCancel={onDone}
      onConfirm={() => {
        onDone();
        commands.unpublish_page({ slug: page.slug, deleteData }).then(
          () => flash(t("publish.unpublished")),
          (failure) => flash(errorText(failure), { error: true }),
        );
      }}
    >
      {page.gun && (
        <label class="tick">
          <input
            type="checkbox"
            name="unpublish_delete_data"
            checked={deleteData}
            onChange={(e) => setDeleteData(e.currentTarget.checked)}
          />
          <span>{t("publish.delete_shared")}</span>
        </label>
      )}
    </ConfirmDialog>
  );
}

export function confirmUnpublish(commands: Api, page: UnpublishPage): void {
  showCard(<UnpublishConfirm commands={commands} page={page} onDone={closeCard} />);
}

export async function cmdUnpublish(ctx: PublishContext): Promise<void> {
  const status = await loadPublishStatus(ctx);
  if (!status) return;
  if (status.pages.length === 0) {
    flash(t("publish.none_published"));
    return;
  }
  let page = pageNamed(status.pages, status.suggested);
  if (!page) {
    const picked = await askChoice(
      t("publish.pick_title"),
      t("publish.pick_sub"),
      status.pages.map((p, i) => ({ id: p.slug, label: p.title || p.slug, hint: p.url ?? p.slug, focus: i === 0 })),
    );
    page = status.pages.find((p) => p.slug === picked);
    if (!page) return;
  }
  confirmUnpublish(ctx.commands, page);
}

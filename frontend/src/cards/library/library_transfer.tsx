// The File menu's whole-library entries: export the library to a database
// file, replace it by one (after the person confirmed, with the copy's
// progress in the caption), and add another library's database to it,
// whose report is shown in a card. A cancelled dialog says nothing; the
// back end's refusals go to the caption as they came.
import type { TypedActions } from "../../lib/typed_command";
import type { Api } from "../../lib/api";
import type { MergeReport } from "../../lib/library_transfer_api";
import { t } from "../../lib/i18n";
import { flash } from "../../kit/caption";
import { Card } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard } from "../../kit/host";
import { errorText } from "../../kit/command";

import type { Listen } from "../../lib/events";

const showError = (failure: unknown) => flash(errorText(failure), { error: true });

// The counts the library's merge gives, in the order they are shown.
const COUNTED = ["apps", "versions", "prompts", "turns", "files", "connectors"] as const;

let nextProgress = 1;

export async function exportDatabase(commands: Api): Promise<void> {
  try {
    const path = await commands.export_all();
    if (path !== null) flash(t("librarydb.exported", { path }));
  } catch (failure) {
    showError(failure);
  }
}

async function replaceLibrary(commands: Api, listen: Listen): Promise<void> {
  const progress = `replace-${nextProgress++}`;
  const stop = listen("files://progress", (payload) => {
    const p = payload as { id?: string; done?: number; total?: number };
    if (p.id === progress && p.total)
      flash(t("librarydb.replacing", { percent: Math.floor(((p.done ?? 0) * 100) / p.total) }));
  });
  try {
    const path = await commands.import_all({ progress });
    if (path !== null) flash(t("librarydb.replaced", { path }));
  } catch (failure) {
    showError(failure);
  } finally {
    stop();
  }
}

// Everything in the library goes, so the person says so before the dialog.
export function importDatabase(commands: Api, listen: Listen): void {
  showCard(
    <ConfirmDialog
      heading={t("librarydb.replace_heading")}
      text={t("librarydb.replace_text")}
      confirm={t("librarydb.replace_confirm")}
      onCancel={closeCard}
      onConfirm={() => {
        closeCard();
        void replaceLibrary(commands, listen);
      }}
    />,
  );
}

export function MergeReportCard({ report, onClose }: { report: MergeReport; onClose: () => void }) {
  const counts = COUNTED.filter((key) => typeof report[key] === "number");
  return (
    <Card
      title={t("librarydb.merged_heading")}
      class="merge-report-card"
      onClose={onClose}
      actions={
        <button type="button" class="button primary" name="merge_report_close" data-autofocus onClick={onClose}>
          {t("card.close")}
        </button>
      }
    >
      <p class="merge-report-intro">{t("librarydb.merged_intro")}</p>
      <table class="merge-report">
        <tbody>
          {counts.map((key) => (
            <tr key={key} data-count={key}>
              <th scope="row">{t(`librarydb.count.${key}`)}</th>
              <td>{String(report[key])}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {report.connectors_skipped === true && <p class="merge-report-note">{t("librarydb.connectors_skipped")}</p>}
    </Card>
  );
}

// "Add another database" and "/import-local-db".
export async function addAnotherDatabase(commands: Api): Promise<void> {
  try {
    const report = await commands.import_local_db();
    if (report !== null) showCard(<MergeReportCard report={report} onClose={closeCard} />);
  } catch (failure) {
    showError(failure);
  }
}

export const LIBRARY_TRANSFER_COMMANDS: TypedActions = {
  "/import-local-db": ({ commands }) => void addAnotherDatabase(commands),
};

// The account card's parts that belong to the settings: the error-report
// switch, deleting every saved app and deleting every stored file, each
// behind a warning.
import { useEffect, useState } from "preact/hooks";
import { closeCard, showCard } from "../cards/card_host";
import { t } from "../lib/i18n";
import { ConfirmDialog } from "./confirm_dialog";
import { applyStatus, type Call, currentStatus, refreshStatus, type SettingsView, type StatusView } from "./views";

type Counts = { files: number; folders: number };

export function AccountCard({ call, onClose }: { call: Call; onClose: () => void }) {
  const [status, setStatus] = useState<StatusView | null>(currentStatus());
  const [settings, setSettings] = useState<SettingsView | null>(null);
  const [counts, setCounts] = useState<Counts | null>(null);
  const [asking, setAsking] = useState<"apps" | "files" | null>(null);
  const [error, setError] = useState("");
  const [drawn, setDrawn] = useState(0);

  useEffect(() => {
    refreshStatus(call).then(setStatus, (e) => setError(String(e)));
    call("get_settings").then((v) => setSettings(v as SettingsView), (e) => setError(String(e)));
    call("count_files").then((c) => setCounts(c as Counts), (e) => setError(String(e)));
  }, []);

  const onServer = status?.storage === "api";
  const setReports = async (enabled: boolean) => {
    try {
      setStatus(applyStatus(await call("set_error_reports", { enabled })));
    } catch (e) {
      setError(String(e));
      setDrawn((n) => n + 1);
    }
  };
  const deleteApps = async () => {
    setAsking(null);
    try {
      setSettings((await call("clear_library")) as SettingsView);
    } catch (e) {
      setError(String(e));
    }
  };
  const deleteFiles = async () => {
    setAsking(null);
    try {
      setCounts((await call("clear_files")) as Counts);
    } catch (e) {
      setError(String(e));
    }
  };
  const savedApps = settings?.saved_apps ?? 0;

  return (
    <div class="card account-card" role="dialog" aria-label={t("account.heading")}>
      <button class="card-close" aria-label={t("card.close")} onClick={onClose}>
        ×
      </button>
      <h2>{t("account.heading")}</h2>
      <label key={drawn}>
        <input
          type="checkbox"
          name="error_reports"
          checked={onServer && status?.error_reports !== false}
          disabled={!onServer}
          onChange={(e) => setReports((e.target as HTMLInputElement).checked)}
        />
        {t("account.error_reports")}
      </label>
      <p>
        <button name="delete_apps" disabled={savedApps === 0} onClick={() => setAsking("apps")}>
          {t("account.delete_apps")}
        </button>
      </p>
      {counts && <p class="file-counts">{t("account.file_counts", { files: counts.files, folders: counts.folders })}</p>}
      <p>
        <button
          name="delete_files"
          disabled={!counts || (counts.files === 0 && counts.folders === 0)}
          onClick={() => setAsking("files")}
        >
          {t("account.delete_files")}
        </button>
      </p>
      {error && (
        <p class="card-error" role="alert">
          {error}
        </p>
      )}
      {asking === "apps" && (
        <ConfirmDialog
          heading={t("account.delete_apps_heading")}
          text={t("account.delete_apps_text", { n: savedApps })}
          confirm={t("account.delete_forever")}
          onConfirm={deleteApps}
          onCancel={() => setAsking(null)}
        />
      )}
      {asking === "files" && (
        <ConfirmDialog
          heading={t("account.delete_files_heading")}
          tick={t("account.delete_files_tick")}
          confirm={t("account.delete_files")}
          onConfirm={deleteFiles}
          onCancel={() => setAsking(null)}
        />
      )}
    </div>
  );
}

export function openAccountCard(call: Call): void {
  showCard(<AccountCard call={call} onClose={closeCard} />);
}

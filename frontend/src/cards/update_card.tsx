// The update card: tells the person about a newer version and installs it
// (or opens its download page when this copy cannot replace itself).
import { useEffect, useState } from "preact/hooks";
import { t } from "../lib/i18n";
import { closeCard, showCard, showNotice } from "./card_host";

type Call = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
type Listen = (name: string, callback: (payload: unknown) => void) => () => void;

export type UpdateOffer = { current: string; latest: string; url: string; notes: string; required: boolean };
type Progress = { done: number; total: number | null };

export const LATER_KEY = "update.later";
const WEEK_MS = 7 * 24 * 60 * 60 * 1000;

// Put off: the same version was skipped for good (until 0) or put off until
// a time still to come.
export function isPutOff(offer: UpdateOffer, now: number, storage: Storage = localStorage): boolean {
  try {
    const later = JSON.parse(storage.getItem(LATER_KEY) ?? "null");
    if (!later || later.version !== offer.latest) return false;
    return later.until === 0 || Number(later.until) > now;
  } catch {
    return false;
  }
}

function putOff(version: string, until: number): void {
  localStorage.setItem(LATER_KEY, JSON.stringify({ version, until }));
}

export function progressText(progress: Progress | null): string {
  const base = t("update.downloading");
  if (!progress || !progress.total) return base;
  return `${base} ${Math.floor((progress.done * 100) / progress.total)}%`;
}

function bodyText(offer: UpdateOffer, canInstall: boolean): string {
  const values = { current: offer.current, latest: offer.latest };
  if (offer.required) return t(canInstall ? "update.required_install" : "update.required_download", values);
  return t(canInstall ? "update.ready_install" : "update.ready_download", values);
}

export function UpdateCard(props: {
  offer: UpdateOffer;
  canInstall: boolean;
  call: Call;
  listen: Listen;
  onClose: () => void;
}) {
  const { offer, call, listen, onClose } = props;
  const [canInstall, setCanInstall] = useState(props.canInstall);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState("");

  const download = async () => {
    try {
      await call("open_link", { url: offer.url });
    } catch (e) {
      setError(String(e));
      return;
    }
    onClose();
  };

  const later = () => {
    if (!offer.required) putOff(offer.latest, Date.now() + WEEK_MS);
    onClose();
  };

  const skip = () => {
    putOff(offer.latest, 0);
    onClose();
  };

  const install = async () => {
    setBusy(true);
    setError("");
    setProgress(null);
    const stop = listen("update://progress", (payload) => setProgress(payload as Progress));
    try {
      const answer = await call("install_update");
      stop();
      // Nothing to install after all: the download page instead.
      if (answer === false) await download();
    } catch (e) {
      stop();
      setError(String(e));
      setCanInstall(false);
      setBusy(false);
      setProgress(null);
    }
  };

  const main = () => (canInstall ? install() : download());

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (busy) return;
      if (e.key === "Escape") {
        e.preventDefault();
        later();
      } else if (e.key === "Enter") {
        e.preventDefault();
        void main();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  return (
    <div class="card" role="dialog" aria-labelledby="update-heading">
      <h2 id="update-heading">{t(offer.required ? "update.heading_required" : "update.heading")}</h2>
      <p>{bodyText(offer, canInstall)}</p>
      {offer.notes && <p class="notes">{offer.notes}</p>}
      {busy && <p role="status">{progressText(progress)}</p>}
      {error && (
        <p class="card-error" role="alert">
          {error}
        </p>
      )}
      <div class="buttons">
        {!offer.required && (
          <button disabled={busy} onClick={skip}>
            {t("update.skip")}
          </button>
        )}
        <button disabled={busy} onClick={later}>
          {t(offer.required ? "update.not_now" : "update.later")}
        </button>
        <button class="primary" disabled={busy} onClick={main}>
          {t(canInstall ? "update.update_now" : "update.download")}
        </button>
      </div>
    </div>
  );
}

async function showUpdateCard(call: Call, listen: Listen, offer: UpdateOffer): Promise<void> {
  const canInstall = await call("can_install_update").then(
    (v) => v === true,
    () => false,
  );
  showCard(<UpdateCard offer={offer} canInstall={canInstall} call={call} listen={listen} onClose={closeCard} />);
}

// At start, once the main window is ready: quiet unless there is an offer
// that is required or not put off.
export async function checkUpdateAtStart(call: Call, listen: Listen): Promise<void> {
  const offer = (await call("check_update").catch(() => null)) as UpdateOffer | null;
  if (!offer) return;
  if (!offer.required && isPutOff(offer, Date.now())) return;
  await showUpdateCard(call, listen, offer);
}

// "/check-update" and the Help menu's "Check for updates": shows the card
// even for a version that was put off.
export async function checkForUpdates(call: Call, listen: Listen): Promise<void> {
  let offer: UpdateOffer | null;
  try {
    offer = (await call("check_update")) as UpdateOffer | null;
  } catch (e) {
    showNotice(String(e));
    return;
  }
  if (!offer) {
    showNotice(t("update.newest"));
    return;
  }
  await showUpdateCard(call, listen, offer);
}

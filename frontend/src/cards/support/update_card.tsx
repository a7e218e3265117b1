// The update card: tells the person about a newer version and installs it
// (or opens its download page when this copy cannot replace itself).
import type { TypedActions } from "../../lib/typed_command";
import { useState } from "preact/hooks";
import type { Api, UpdateOffer } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { closeCard, showCard, toast } from "../../kit/host";
import { Actions, errorText, toastError } from "../../kit/command";

export type { UpdateOffer };
import type { Listen } from "../../lib/events";
export type { Listen };
type UpdateCommands = Pick<Api, "check_update" | "can_install_update" | "install_update" | "open_link">;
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
  commands: UpdateCommands;
  listen: Listen;
  onClose: () => void;
}) {
  const { offer, commands, listen, onClose } = props;
  const [canInstall, setCanInstall] = useState(props.canInstall);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [error, setError] = useState("");

  const download = async () => {
    try {
      await commands.open_link({ url: offer.url });
    } catch (e) {
      setError(errorText(e));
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
    if (busy) return;
    setBusy(true);
    setError("");
    setProgress(null);
    const stop = listen("update://progress", (payload) => setProgress(payload as Progress));
    try {
      const answer = await commands.install_update();
      stop();
      // Nothing to install after all: the download page instead.
      if (answer === false) await download();
    } catch (e) {
      stop();
      setError(errorText(e));
      setCanInstall(false);
      setBusy(false);
      setProgress(null);
    }
  };

  const main = () => (canInstall ? install() : download());

  return (
    <Card
      title={t(offer.required ? "update.heading_required" : "update.heading")}
      class="update-card"
      closable={false}
      busy={busy}
      onClose={onClose}
      // Escape means Later, Enter the main button.
      onEscape={later}
      onEnter={(e) => {
        e.preventDefault();
        void main();
      }}
      actions={
        <Actions
          start={
            <>
              {!offer.required && (
                <button type="button" class="button subtle" disabled={busy} onClick={skip}>
                  {t("update.skip")}
                </button>
              )}
            </>
          }
        >
          <button type="button" class="button" disabled={busy} onClick={later}>
            {t(offer.required ? "update.not_now" : "update.later")}
          </button>
          <button type="button" class="button primary" data-autofocus disabled={busy} onClick={main}>
            {t(canInstall ? "update.update_now" : "update.download")}
          </button>
        </Actions>
      }
    >
      <p>{bodyText(offer, canInstall)}</p>
      {offer.notes && <p class="notes">{offer.notes}</p>}
      {busy && (
        <div class="progress" role="status">
          <span>{progressText(progress)}</span>
          <progress max={progress?.total || undefined} value={progress?.total ? progress.done : undefined} />
        </div>
      )}
      <ErrorLine text={error} />
    </Card>
  );
}

async function showUpdateCard(commands: UpdateCommands, listen: Listen, offer: UpdateOffer): Promise<void> {
  const canInstall = await commands.can_install_update().then(
    (v) => v === true,
    () => false,
  );
  showCard(
    <UpdateCard offer={offer} canInstall={canInstall} commands={commands} listen={listen} onClose={closeCard} />,
  );
}

// At start, once the main window is ready: quiet unless there is an offer
// that is required or not put off.
export async function checkUpdateAtStart(commands: UpdateCommands, listen: Listen): Promise<void> {
  const offer = await commands.check_update().catch(() => null);
  if (!offer) return;
  if (!offer.required && isPutOff(offer, Date.now())) return;
  await showUpdateCard(commands, listen, offer);
}

// "/check-update" and the Help menu's "Check for updates": shows the card
// even for a version that was put off.
export async function checkForUpdates(commands: UpdateCommands, listen: Listen): Promise<void> {
  let offer: UpdateOffer | null;
  try {
    offer = await commands.check_update();
  } catch (e) {
    toastError(e);
    return;
  }
  if (!offer) {
    toast(t("update.newest"));
    return;
  }
  await showUpdateCard(commands, listen, offer);
}

export const UPDATE_COMMANDS: TypedActions = {
  "/check-update": ({ commands, listen }) => void checkForUpdates(commands, listen),
};

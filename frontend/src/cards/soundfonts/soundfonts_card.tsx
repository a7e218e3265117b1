// The SoundFonts card ("/soundfonts", the Tools menu's "SoundFonts…"): the
// instruments music apps play. One row per font (the built-in one, the
// catalogue's, the person's own) with its credits and what can be done with
// it: Use, Download (asked first above 100 MiB) with its progress and
// Cancel, Remove or Delete (asked first); below, the form that adds a font
// from a link or a file. After the font in use changes, every app frame is
// told, so open music apps swap to it.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { Listen } from "../../lib/events";
import type { SoundFontList, SoundFontRow } from "../../lib/soundfonts_api";
import type { TypedActions } from "../../lib/typed_command";
import { englishText, formatNumber, t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { openBrowserView } from "../../stage/browser_frame";
import { Card, ErrorLine } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard, toast } from "../../kit/host";
import { Actions, errorText, toastError } from "../../kit/command";

// Tells every app frame of the main window that the font in use changed;
// the main page sets it (it owns the frames).
let tellFrames: () => void = () => undefined;
export function setSoundfontNotifier(notify: () => void): void {
  tellFrames = notify;
}

const LARGE = 104857600;

// "{n} B", whole "KB" and "MB", and "GB" with one decimal (units of 1024).
export function formatSoundfontSize(bytes: number): string {
  if (bytes < 1024) return `${formatNumber(bytes)} B`;
  if (bytes < 1048576) return `${formatNumber(Math.floor(bytes / 1024))} KB`;
  if (bytes < 1073741824) return `${formatNumber(Math.floor(bytes / 1048576))} MB`;
  return `${formatNumber(bytes / 1073741824, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} GB`;
}

// The back end's refusals this card words in the interface language; any
// other text goes through the general table, or shows as it came.
const REFUSALS: Record<string, string> = {
  "This file is not a SoundFont (SF2, SF3 or DLS).": "sf.err_not_font",
  "There is no SoundFont in this zip file.": "sf.err_no_font_in_zip",
  "This SoundFont is larger than 2 GB.": "sf.err_too_large",
  "The downloaded file is not the one expected; it may have changed at its source.": "sf.err_changed",
  "This SoundFont is already downloading.": "sf.err_busy",
  "Download this SoundFont first.": "sf.err_not_downloaded",
};
const DOWNLOAD_FAILED = "Could not download the SoundFont: ";
const CANCELLED = "Download cancelled.";

export function soundfontError(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (REFUSALS[text]) return t(REFUSALS[text]);
  if (text.startsWith(DOWNLOAD_FAILED)) return t("sf.err_download", { a: text.slice(DOWNLOAD_FAILED.length) });
  return errorText(text);
}

// The description under a font's name: the translation of a known font's
// own, else what the list says.
function about(font: SoundFontRow): string {
  const key = `sf.about.${font.id}`;
  return font.kind !== "added" && englishText(key) !== undefined ? t(key) : font.about;
}

type Progress = { done: number; total: number | null };
type Asking = { kind: "large"; font: SoundFontRow } | { kind: "delete"; font: SoundFontRow } | null;

function percent(progress: Progress): number | null {
  if (!progress.total) return null;
  return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

function Credits({ font, onLink }: { font: SoundFontRow; onLink: (url: string) => void }) {
  const parts = [font.author, font.size ? formatSoundfontSize(font.size) : "", font.license].filter(Boolean);
  const links = [
    font.homepage ? { name: "website", label: t("sf.website"), url: font.homepage } : null,
    font.license_url ? { name: "license", label: t("sf.license"), url: font.license_url } : null,
  ].filter((link) => link !== null);
  if (parts.length === 0 && links.length === 0) return null;
  return (
    <p class="sf-credits">
      {parts.join(" \u00b7 ")}
      {links.map((link, i) => (
        <span key={link.name}>
          {(parts.length > 0 || i > 0) && " \u00b7 "}
          <button type="button" class="sf-link" name={`sf_${link.name}`} onClick={() => onLink(link.url)}>
            {link.label}
          </button>
        </span>
      ))}
    </p>
  );
}

function RowActions(props: {
  font: SoundFontRow;
  progress: Progress | undefined;
  onUse: () => void;
  onDownload: () => void;
  onCancel: () => void;
  onDelete: () => void;
}) {
  const { font, progress } = props;
  if (progress) {
    const shown = percent(progress);
    return (
      <div class="sf-progress">
        <progress
          max={100}
          value={shown ?? 0}
          aria-label={t("sf.download")}
          {...(shown === null ? {} : { "aria-valuetext": `${shown}%` })}
        />
        <span class="sf-progress-text">{shown === null ? formatSoundfontSize(progress.done) : `${shown}%`}</span>
        <button type="button" class="button" name="sf_cancel" onClick={props.onCancel}>
          {t("dialog.cancel")}
        </button>
      </div>
    );
  }
  return (
    <div class="sf-actions">
      {font.current ? (
        <span class="sf-badge">{t("sf.in_use")}</span>
      ) : (
        font.downloaded && (
          <button type="button" class="button primary" name="sf_use" onClick={props.onUse}>
            {t("sf.use")}
          </button>
        )
      )}
      {!font.downloaded && font.url && (
        <button type="button" class="button" name="sf_download" onClick={props.onDownload}>
          {font.size ? t("sf.download_size", { size: formatSoundfontSize(font.size) }) : t("sf.download")}
        </button>
      )}
      {font.kind === "added" && (
        <button type="button" class="button subtle sf-danger" name="sf_remove" onClick={props.onDelete}>
          {t("sf.remove")}
        </button>
      )}
      {font.kind === "curated" && font.downloaded && (
        <button type="button" class="button subtle sf-danger" name="sf_delete" onClick={props.onDelete}>
          {t("sf.delete")}
        </button>
      )}
    </div>
  );
}

function SoundfontsCard({ commands, listen, first }: { commands: Api; listen: Listen; first: SoundFontList }) {
  const [list, setList] = useState(first);
  const [progress, setProgress] = useState<Record<string, Progress>>(() =>
    Object.fromEntries(first.downloading.map((id) => [id, { done: 0, total: null }])),
  );
  const [error, setError] = useState("");
  const [link, setLink] = useState("");
  const [asking, setAsking] = useState<Asking>(null);
  const [busy, setBusy] = useState(false);
  const linkField = useRef<HTMLInputElement>(null);
  const open = useRef(true);

  useEffect(() => {
    const stop = listen("soundfont://progress", ({ id, done, total }) => {
      if (open.current) setProgress((now) => ({ ...now, [id]: { done, total } }));
    });
    return () => {
      open.current = false;
      stop();
    };
  }, []);

  const dropProgress = (id: string) =>
    setProgress((now) => {
      const { [id]: _gone, ...rest } = now;
      return rest;
    });
  const show = (next: SoundFontList) => {
    if (open.current) setList(next);
  };

  // One command at a time for the buttons that change the list; downloads
  // run beside them, so their Cancel stays usable.
  const attempt = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (failure) {
      setError(soundfontError(failure));
    } finally {
      setBusy(false);
    }
  };

  const use = (font: SoundFontRow) =>
    attempt(async () => {
      show(await commands.soundfont_use({ id: font.id }));
      tellFrames();
      toast(t("sf.now_using", { name: font.name }));
    });

  const startDownload = async (font: SoundFontRow) => {
    setError("");
    setProgress((now) => ({ ...now, [font.id]: { done: 0, total: font.size || null } }));
    try {
      show(await commands.soundfont_download({ id: font.id }));
      toast(t("sf.downloaded", { name: font.name }));
    } catch (failure) {
      const text = failure instanceof Error ? failure.message : String(failure);
      if (text !== CANCELLED) {
        if (open.current) setError(soundfontError(text));
        toast(t("sf.download_failed", { name: font.name }), { error: true });
      }
      try {
        show(await commands.soundfonts_list());
      } catch {
        // The list shown stays.
      }
    } finally {
      if (open.current) dropProgress(font.id);
    }
  };
  const download = (font: SoundFontRow) => {
    if (font.size > LARGE) setAsking({ kind: "large", font });
    else void startDownload(font);
  };
  const cancel = (font: SoundFontRow) => void commands.soundfont_cancel({ id: font.id }).catch(toastError);

  const remove = (font: SoundFontRow) =>
    attempt(async () => {
      show(await commands.soundfont_delete({ id: font.id }));
      if (font.current) tellFrames();
    });

  const addLink = (event: Event) => {
    event.preventDefault();
    const url = link.trim();
    if (!url) {
      linkField.current?.focus();
      return;
    }
    void attempt(async () => {
      const [next, id] = await commands.soundfont_add_url({ url });
      setLink("");
      show(next);
      const added = next.fonts.find((font) => font.id === id);
      if (added && !added.downloaded) void startDownload(added);
    });
  };
  const addFile = () =>
    attempt(async () => {
      const next = await commands.soundfont_add_file();
      if (!next) return;
      show(next);
      const last = next.fonts[next.fonts.length - 1];
      if (last) toast(t("sf.added", { name: last.name }));
    });

  const openLink = (url: string) => {
    closeCard();
    openBrowserView(frontTask(), url);
  };

  return (
    <Card
      title={t("sf.heading")}
      class="soundfonts-card"
      onClose={closeCard}
      onEscape={asking ? () => setAsking(null) : closeCard}
      busy={busy}
      actions={
        <Actions>
          <button type="button" class="button" name="sf_close" onClick={closeCard}>
            {t("card.close")}
          </button>
        </Actions>
      }
    >
      <p class="sf-sub">{t("sf.sub")}</p>
      <ul class="sf-list" aria-label={t("sf.heading")}>
        {list.fonts.map((font) => (
          <li key={font.id} class={font.current ? "sf-row is-current" : "sf-row"} data-id={font.id}>
            <div class="sf-text">
              <span class="sf-name">{font.name}</span>
              {about(font) && <p class="sf-about">{about(font)}</p>}
              <Credits font={font} onLink={openLink} />
            </div>
            <RowActions
              font={font}
              progress={progress[font.id]}
              onUse={() => void use(font)}
              onDownload={() => download(font)}
              onCancel={() => cancel(font)}
              onDelete={() => setAsking({ kind: "delete", font })}
            />
          </li>
        ))}
      </ul>
      <form class="sf-add" onSubmit={addLink}>
        <input
          ref={linkField}
          type="url"
          name="sf_link"
          aria-label={t("sf.url_placeholder")}
          placeholder={t("sf.url_placeholder")}
          value={link}
          onInput={(e) => setLink((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="button" name="sf_add_url">
          {t("sf.add_url")}
        </button>
        <button type="button" class="button" name="sf_add_file" onClick={() => void addFile()}>
          {t("sf.add_file")}
        </button>
      </form>
      <ErrorLine text={error} />
      <p class="sf-note">{t("sf.note")}</p>
      {asking?.kind === "large" && (
        <ConfirmDialog
          heading={t("sf.heading")}
          text={t("sf.large_confirm", { name: asking.font.name, size: formatSoundfontSize(asking.font.size) })}
          confirm={t("sf.download")}
          onConfirm={() => {
            const font = asking.font;
            setAsking(null);
            void startDownload(font);
          }}
          onCancel={() => setAsking(null)}
        />
      )}
      {asking?.kind === "delete" && (
        <ConfirmDialog
          heading={asking.font.kind === "added" ? t("sf.remove") : t("sf.delete")}
          text={t(asking.font.kind === "added" ? "sf.remove_confirm" : "sf.delete_confirm", {
            name: asking.font.name,
          })}
          confirm={asking.font.kind === "added" ? t("sf.remove") : t("sf.delete")}
          onConfirm={() => {
            const font = asking.font;
            setAsking(null);
            void remove(font);
          }}
          onCancel={() => setAsking(null)}
        />
      )}
    </Card>
  );
}

// Opens the card with the list as it is now; a failure only flashes.
export async function openSoundfontsCard(commands: Api, listen: Listen): Promise<void> {
  try {
    const first = await commands.soundfonts_list();
    showCard(<SoundfontsCard commands={commands} listen={listen} first={first} />);
  } catch (failure) {
    toastError(failure);
  }
}

export const SOUNDFONT_COMMANDS: TypedActions = {
  "/soundfonts": ({ commands, listen }) => void openSoundfontsCard(commands, listen),
};

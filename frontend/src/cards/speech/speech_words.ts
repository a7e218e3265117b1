// How the Speech card writes sizes, languages and the back end's answers,
// shared with the main window's flash of a page's offered download.
import { englishText, languageTag, t } from "../../lib/i18n";
import { errorText } from "../../kit/command";
import type { SpeechRow } from "../../lib/speech_api";

export const CANCELLED = "Download cancelled.";

// "{n} B", whole KB and MB, then GB with one decimal (units of 1024).
export function speechSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  if (bytes < 1073741824) return `${Math.round(bytes / 1048576)} MB`;
  return `${(bytes / 1073741824).toFixed(1)} GB`;
}

const SAME: Record<string, string> = {
  "The downloaded file is not the one expected; it may have changed at its source.": "sp.err.not_expected",
  "This speech model is already downloading.": "sp.err.busy",
  "Download this speech model first.": "sp.err.download_first",
  "This speech model is downloading: cancel it first.": "sp.err.delete_downloading",
  "This file is not a Whisper model (a whisper.cpp .bin file).": "sp.err.not_whisper",
  "This file is not a Piper voice: use a voice's .onnx file (with its .onnx.json) or a sherpa-onnx vits-piper-….tar.bz2 archive.":
    "sp.err.not_piper",
  "The voice's .onnx.json file must be next to its .onnx file.": "sp.err.onnx_json",
  "This speech model is larger than 4 GB.": "sp.err.too_large",
};

const COULD_NOT_DOWNLOAD = "Could not download the speech model: ";

// An answer in the card's own words; anything else as the front end words
// the back end's texts.
export function speechErrorWords(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (SAME[text]) return t(SAME[text]);
  if (text.startsWith("Not a valid address: ")) return t("sp.err.not_link");
  if (text.startsWith(COULD_NOT_DOWNLOAD))
    return t("sp.err.could_not_download", { a: text.slice(COULD_NOT_DOWNLOAD.length) });
  return errorText(failure);
}

export const failureText = (failure: unknown): string => (failure instanceof Error ? failure.message : String(failure));

// The languages of a row as the person reads them.
export function speechLanguages(languages: string): string {
  if (!languages) return "";
  if (languages.includes("-")) {
    try {
      return new Intl.DisplayNames([languageTag()], { type: "language" }).of(languages) ?? languages;
    } catch {
      return languages;
    }
  }
  if (languages === "en") return t("sp.english_only");
  if (languages === "en,zh") return t("sp.english_chinese");
  return t("sp.multilingual");
}

// What a row says of itself: where an added one came from, else the
// interface's words for the model, else the catalogue's.
export function speechAbout(row: SpeechRow): string {
  if (row.added) {
    if (!row.url) return t("sp.added_file");
    try {
      return t("sp.added_from", { host: new URL(row.url).host });
    } catch {
      return "";
    }
  }
  const key = row.id.startsWith("piper-") ? "sp.about.piper" : `sp.about.${row.id}`;
  return englishText(key) !== undefined ? t(key) : row.about;
}

export function speechDetail(row: SpeechRow): string {
  return [row.size > 0 ? speechSize(row.size) : "", speechLanguages(row.languages), row.license]
    .filter((part) => part !== "")
    .join(" · ");
}

// The download button's text: resuming, with the size, or plain.
export function downloadLabel(row: SpeechRow): string {
  if (row.partial > 0 && row.size > 0)
    return t("sp.resume", { pct: Math.min(99, Math.round((row.partial * 100) / row.size)) });
  if (row.size > 0) return t("sp.download_size", { size: speechSize(row.size) });
  return t("sp.download");
}

// The flash of a page's offered download: its error, its end or how far.
export function offerFlash(payload: { name: string; done?: number; total?: number; error?: string }): {
  text: string;
  error: boolean;
} {
  if (payload.error !== undefined) return { text: speechErrorWords(payload.error), error: true };
  const done = payload.done ?? 0;
  const total = payload.total ?? 0;
  if (done >= total) return { text: t("sp.downloaded", { name: payload.name }), error: false };
  const pct = Math.round((done * 100) / total);
  return { text: t("sp.downloading", { name: payload.name, pct }), error: false };
}

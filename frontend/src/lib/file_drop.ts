// Files dropped on the main window go into the stored files: one
// "vfile_drop" request per file, one after another, each carrying the file's
// bytes as the raw body and its name, time and folder as headers. A file
// above the settings' limit is refused before it is read, except a picture
// the back end can make smaller (up to 256 MiB); the back end checks again.
// The answers are summed into one line. A ZIP archive is unpacked by the
// back end instead ("vfile_drop_zip"), into a folder named after it.
import { backendText } from "./backend_texts";
import { t } from "./i18n";

export const PICTURE_DROP_LIMIT = 256 * 1024 * 1024;
export const ZIP_DROP_LIMIT = 1024 * 1024 * 1024;

// Pictures the back end makes smaller (GIF, SVG and WebP are kept as they are).
const SHRINKABLE = new Set([
  "jpg",
  "jpeg",
  "png",
  "heic",
  "heif",
  "avif",
  "bmp",
  "tif",
  "tiff",
  "ico",
  "cr2",
  "cr3",
  "nef",
  "nrw",
  "arw",
  "srf",
  "sr2",
  "dng",
  "orf",
  "pef",
  "rw2",
  "raf",
  "srw",
  "erf",
  "kdc",
  "3fr",
  "mef",
  "mos",
]);

export type DropSummary = { added: number; duplicates: number; failed: string[]; skipped?: number };
export type DropCommand = "vfile_drop" | "vfile_drop_zip";
export type SendBytes = (bytes: BodyInit, headers: Record<string, string>, command?: DropCommand) => Promise<unknown>;
// Listens to a back-end event until the returned function is called.
import type { Listen } from "./events";
export type { Listen };

type ZipReport = { added: number; duplicates: number; failed: string[]; skipped: number; folder: number };

let nextZip = 1;

export function isZipName(name: string): boolean {
  return /\.zip$/i.test(name);
}

function extension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

// Megabytes as the back end writes them: one decimal, ".0" dropped.
function megabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1).replace(/\.0$/, "")} MB`;
}

export function dropLimitBytes(name: string, maxUploadMb: number): number {
  const limit = Math.round(maxUploadMb * 1048576);
  return SHRINKABLE.has(extension(name)) ? Math.max(limit, PICTURE_DROP_LIMIT) : limit;
}

// An archive's files count with the other dropped files; its failures are
// named by their path inside it. Its progress arrives as "files://progress"
// under an id of this drop's own.
async function dropZip(
  file: File,
  summary: DropSummary,
  {
    send,
    folder,
    listen,
    progress,
  }: { send: SendBytes; folder: number | null; listen?: Listen; progress?: (line: string) => void },
): Promise<void> {
  if (file.size > ZIP_DROP_LIMIT) {
    summary.failed.push(
      `${file.name}: File is too large (${megabytes(file.size)}); the limit is ${megabytes(ZIP_DROP_LIMIT)}.`,
    );
    return;
  }
  const id = `zip-${nextZip++}`;
  const headers: Record<string, string> = { "x-name": encodeURIComponent(file.name), "x-progress": id };
  if (folder !== null) headers["x-folder"] = String(folder);
  const stop =
    listen && progress
      ? listen("files://progress", (payload) => {
          const p = payload as { id?: string; done?: number; total?: number };
          if (p.id === id) progress(`${file.name}: ${p.done}/${p.total}`);
        })
      : () => {};
  try {
    const report = (await send(await file.arrayBuffer(), headers, "vfile_drop_zip")) as ZipReport;
    summary.added += report.added;
    summary.duplicates += report.duplicates;
    summary.skipped = (summary.skipped ?? 0) + report.skipped;
    for (const failure of report.failed) summary.failed.push(`${file.name}/${backendText(failure)}`);
  } catch (error) {
    summary.failed.push(`${file.name}: ${backendText(error)}`);
  } finally {
    stop();
  }
}

export async function dropFiles(
  files: File[],
  {
    send,
    maxUploadMb,
    folder = null,
    listen,
    progress,
  }: {
    send: SendBytes;
    maxUploadMb: number;
    folder?: number | null;
    listen?: Listen;
    progress?: (line: string) => void;
  },
): Promise<DropSummary> {
  const summary: DropSummary = { added: 0, duplicates: 0, failed: [], skipped: 0 };
  for (const file of files) {
    if (isZipName(file.name)) {
      await dropZip(file, summary, { send, folder, listen, progress });
      continue;
    }
    const limit = dropLimitBytes(file.name, maxUploadMb);
    if (file.size > limit) {
      summary.failed.push(
        `${file.name}: File is too large (${megabytes(file.size)}); the limit is ${megabytes(limit)}.`,
      );
      continue;
    }
    const headers: Record<string, string> = {
      "x-name": encodeURIComponent(file.name),
      "x-modified": String(Math.trunc(file.lastModified)),
    };
    if (folder !== null) headers["x-folder"] = String(folder);
    try {
      // The engine's scheme handler reads a body of bytes, not a File's
      // stream, so the bytes are read here first.
      const answer = (await send(await file.arrayBuffer(), headers)) as { added?: boolean };
      if (answer?.added) summary.added += 1;
      else summary.duplicates += 1;
    } catch (error) {
      summary.failed.push(`${file.name}: ${backendText(error)}`);
    }
  }
  return summary;
}

export function dropSummaryLine(summary: DropSummary): string {
  let line = t("files.drop_summary", { added: summary.added, duplicates: summary.duplicates });
  if (summary.skipped) line = `${line} ${t("files.drop_skipped", { skipped: summary.skipped })}`;
  if (summary.failed.length === 0) return line;
  return `${line} ${t("files.drop_failed", { failures: summary.failed.join("; ") })}`;
}

// Listens for files dropped anywhere on `target` that no part of the page
// took for itself, and stores them in `folder` (the top when absent); `done`
// receives the summed line. Taking the drop keeps it from an outer target.
export function installFileDrop(
  target: HTMLElement | Document,
  deps: {
    send: SendBytes;
    maxUploadMb: () => Promise<number>;
    done: (line: string, failed: boolean) => void;
    folder?: () => number | null;
    listen?: Listen;
    progress?: (line: string) => void;
  },
): () => void {
  const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;
  const over = (event: Event) => {
    if (event.defaultPrevented || !carriesFiles(event as DragEvent)) return;
    event.preventDefault();
  };
  const drop = (event: Event) => {
    const dragged = event as DragEvent;
    if (event.defaultPrevented || !carriesFiles(dragged)) return;
    event.preventDefault();
    const files = Array.from(dragged.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    // The folder at the moment of the drop, not when the files are sent.
    const folder = deps.folder?.() ?? null;
    void (async () => {
      let maxUploadMb = 25;
      try {
        maxUploadMb = await deps.maxUploadMb();
      } catch {
        // The back end checks the limit again in any case.
      }
      const summary = await dropFiles(files, {
        send: deps.send,
        maxUploadMb,
        folder,
        listen: deps.listen,
        progress: deps.progress,
      });
      deps.done(dropSummaryLine(summary), summary.failed.length > 0);
    })();
  };
  target.addEventListener("dragover", over);
  target.addEventListener("drop", drop);
  return () => {
    target.removeEventListener("dragover", over);
    target.removeEventListener("drop", drop);
  };
}

// Files dropped on the main window go into the stored files: one
// "vfile_drop" request per file, one after another, each carrying the file's
// bytes as the raw body and its name, time and folder as headers. A file
// above the settings' limit is refused before it is read, except a picture
// the back end can make smaller (up to 256 MiB); the back end checks again.
// The answers are summed into one line.
import { t } from "./i18n";

export const PICTURE_DROP_LIMIT = 256 * 1024 * 1024;

// Pictures the back end makes smaller (GIF, SVG and WebP are kept as they are).
const SHRINKABLE = new Set([
  "jpg", "jpeg", "png", "heic", "heif", "avif", "bmp", "tif", "tiff", "ico",
  "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf", "pef", "rw2", "raf", "srw", "erf", "kdc", "3fr", "mef", "mos",
]);

export type DropSummary = { added: number; duplicates: number; failed: string[] };
export type SendBytes = (bytes: BodyInit, headers: Record<string, string>) => Promise<unknown>;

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

export async function dropFiles(
  files: File[],
  { send, maxUploadMb, folder = null }: { send: SendBytes; maxUploadMb: number; folder?: number | null },
): Promise<DropSummary> {
  const summary: DropSummary = { added: 0, duplicates: 0, failed: [] };
  for (const file of files) {
    const limit = dropLimitBytes(file.name, maxUploadMb);
    if (file.size > limit) {
      summary.failed.push(`${file.name}: File is too large (${megabytes(file.size)}); the limit is ${megabytes(limit)}.`);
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
      summary.failed.push(`${file.name}: ${String(error)}`);
    }
  }
  return summary;
}

export function dropSummaryLine(summary: DropSummary): string {
  const line = t("files.drop_summary", { added: summary.added, duplicates: summary.duplicates });
  if (summary.failed.length === 0) return line;
  return `${line} ${t("files.drop_failed", { failures: summary.failed.join("; ") })}`;
}

// Listens for files dropped anywhere on `target` that no part of the page
// took for itself; `done` receives the summed line.
export function installFileDrop(
  target: HTMLElement | Document,
  deps: { send: SendBytes; maxUploadMb: () => Promise<number>; done: (line: string, failed: boolean) => void },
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
    void (async () => {
      let maxUploadMb = 25;
      try {
        maxUploadMb = await deps.maxUploadMb();
      } catch {
        // The back end checks the limit again in any case.
      }
      const summary = await dropFiles(files, { send: deps.send, maxUploadMb });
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

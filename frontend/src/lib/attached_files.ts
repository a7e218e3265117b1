// The documents waiting to go with the person's next request: stored files
// picked from the composer's menu and documents dropped on the message box,
// each read as text first. A newer document of the same name replaces the
// older one; the next request takes them all.
import type { AttachedDocument } from "./api";

const MAX_DROPPED_TEXT_BYTES = 64 * 1024 * 1024;

let documents: AttachedDocument[] = [];
const watchers = new Set<(now: AttachedDocument[]) => void>();
const changed = () => watchers.forEach((watch) => watch(documents));

export function attachDocument(document: AttachedDocument): void {
  documents = [...documents.filter((d) => d.name !== document.name), document];
  changed();
}
export function detachDocument(name: string): void {
  documents = documents.filter((d) => d.name !== name);
  changed();
}
export function attachedDocuments(): AttachedDocument[] {
  return documents;
}
// The documents for the request being sent; none are left waiting.
export function takeDocuments(): AttachedDocument[] {
  const taken = documents;
  documents = [];
  if (taken.length > 0) changed();
  return taken;
}
export function watchDocuments(watch: (now: AttachedDocument[]) => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

// How a file dropped on the message box is taken: pictures, spreadsheets,
// delimited files and archives go elsewhere; every other file is read as
// text.
const PICTURE = /\.(png|jpe?g|gif|webp|bmp|svg|tiff?|ico|heic|heif|avif)$/i;
const SHEET = /\.(csv|tsv|xls|xlsx|xlsm|ods)$/i;
export function isReadAsText(file: { name: string; type: string }): boolean {
  if (file.type.startsWith("image/") || PICTURE.test(file.name)) return false;
  if (SHEET.test(file.name) || /\.zip$/i.test(file.name)) return false;
  return true;
}

// The reading of a dropped document: its text, null (no text: it is stored
// with the person's files instead) or a code the back end answered.
export type DroppedText = { text: string } | { stored: true } | { code: string };

export type DropServices = {
  extract(bytes: ArrayBuffer, name: string): Promise<unknown>;
  store(bytes: ArrayBuffer, name: string, modified: number): Promise<unknown>;
};

export async function readDroppedDocument(file: File, services: DropServices): Promise<DroppedText> {
  // Refused here: such a file would never reach the back end whole.
  if (file.size > MAX_DROPPED_TEXT_BYTES) return { code: "too_large" };
  try {
    // Sent as bytes read here: the engine does not stream a file's body to
    // the front end's own scheme.
    const bytes = await file.arrayBuffer();
    const text = await services.extract(bytes, file.name);
    if (typeof text === "string") return { text };
    await services.store(bytes, file.name, file.lastModified);
    return { stored: true };
  } catch (failure) {
    return { code: String(failure) };
  }
}

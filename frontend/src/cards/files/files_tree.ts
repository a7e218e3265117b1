// The folder tree of the file explorer, worked out from the flat list of
// every folder that each page brings: the path from the top to a folder,
// the folders directly inside one, and the merging of further pages.
import type { VFile, VFolder } from "../../lib/vfiles_api";

// The folders from the top down to `id`; empty at the top or when the
// folder is gone. A damaged tree with a loop stops where it repeats.
export function folderPath(folders: VFolder[], id: number | null): VFolder[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const path: VFolder[] = [];
  const seen = new Set<number>();
  for (
    let at = id === null ? undefined : byId.get(id);
    at && !seen.has(at.id);
    at = at.parent_id === null ? undefined : byId.get(at.parent_id)
  ) {
    seen.add(at.id);
    path.unshift(at);
  }
  return path;
}

// The folders directly inside `parent` (null: the top), by name without
// regard to case, then id.
export function childFolders(folders: VFolder[], parent: number | null): VFolder[] {
  return folders
    .filter((f) => f.parent_id === parent)
    .sort((a, b) => {
      const x = a.name.toLowerCase();
      const y = b.name.toLowerCase();
      return x < y ? -1 : x > y ? 1 : a.id - b.id;
    });
}

// A further page after those shown: files that moved between two requests
// may come twice, and are kept once, where they first came.
export function appendPage(shown: VFile[], page: VFile[]): VFile[] {
  const ids = new Set(shown.map((f) => f.id));
  return [...shown, ...page.filter((f) => !ids.has(f.id))];
}

// The first page asks for as many files as are already shown, at least 200
// and at most 1000; later pages for 200.
export const PAGE = 200;
export const firstPageSize = (shown: number) => Math.min(1000, Math.max(PAGE, shown));

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

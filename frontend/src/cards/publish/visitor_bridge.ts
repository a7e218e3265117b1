// The preview's answers to the page's calls, as the published page would
// give them: the pictures it carries, saved data that starts empty, and a
// refusal for everything only Doskel can do, counted by kind.
import type { PublishPreview } from "../../lib/site_api";

export type MissingKind =
  "folders" | "fetch" | "ask" | "files" | "computer" | "connectors" | "devices" | "shared" | "other";

const NOT_ON_THE_WEB = "This feature is not available in published apps.";

export function missingKind(method: string): MissingKind {
  if (method === "list_folders" || method.startsWith("folder_")) return "folders";
  if (method === "http_request") return "fetch";
  if (method === "ask") return "ask";
  if (method.startsWith("vfile_")) return "files";
  if (["read_file", "write_file", "list_dir", "run_command", "browse"].includes(method)) return "computer";
  if (method === "connector" || method === "list_connectors") return "connectors";
  if (/^(midi_|speech_|voices_)/.test(method) || method === "media_access") return "devices";
  if (method === "shared_list" || method === "shared_op") return "shared";
  return "other";
}

type Args = Record<string, unknown>;
type Files = PublishPreview["files"];
type Folders = PublishPreview["folders"];

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const wholeOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : fallback;

function decoded(data: string, encoding: unknown): string {
  if (encoding === "base64") return data;
  const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

function fileRecord(entry: Files[number]) {
  return {
    id: entry.id,
    name: entry.name,
    mime: entry.mime,
    size: entry.size,
    created_at: entry.created_at,
    kind: "image",
    sha256: entry.sha256 ?? "",
    description: "",
    source: "",
    tags: [],
    source_path: null,
    original_modified_at: null,
    last_opened_at: null,
    open_count: 0,
    updated_at: entry.created_at,
  };
}

const trimSlashes = (path: string): string => path.replace(/^\/+|\/+$/g, "");
const extensionOf = (path: string): string => {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
};
const wantedExtensions = (value: unknown): string[] | null =>
  Array.isArray(value) && value.length > 0
    ? value.filter((e): e is string => typeof e === "string").map((e) => e.replace(/^\./, "").toLowerCase())
    : null;

export type VisitorBridge = {
  bridge: (method: string, args: Args) => Promise<unknown>;
  missed: () => Map<MissingKind, number>;
};

export function visitorBridge(
  pictures: PublishPreview | Files,
  shares: boolean,
  onMissing: (kind: MissingKind, method: string) => void,
): VisitorBridge {
  const given: PublishPreview = Array.isArray(pictures)
    ? { id: "", files: pictures, folders: [], fetched: [] }
    : pictures;
  const saved = new Map<string, string>();
  const counts = new Map<MissingKind, number>();
  const refuse = (method: string, message: string, kind: MissingKind | null = missingKind(method)) => {
    if (kind) {
      counts.set(kind, (counts.get(kind) ?? 0) + 1);
      onMissing(kind, method);
    }
    return Promise.reject(new Error(message));
  };
  const folderFiles = (name: string): Folders => given.folders.filter((f) => f.folder === name);

  const bridge = async (method: string, args: Args): Promise<unknown> => {
    switch (method) {
      case "storage_get": {
        const found = saved.get(text(args.key));
        return found === undefined ? null : JSON.parse(found);
      }
      case "storage_set":
        if (args.value === null || args.value === undefined) saved.delete(text(args.key));
        else saved.set(text(args.key), JSON.stringify(args.value));
        return null;
      case "vfile_list": {
        const query = text(args.query).toLowerCase();
        const mime = text(args.mime);
        const limit = wholeOr(args.limit, 50);
        const files = given.files
          .filter((f) => f.name.toLowerCase().includes(query) && f.mime.startsWith(mime))
          .slice(0, limit)
          .map(fileRecord);
        return { count: files.length, files };
      }
      case "vfile_info":
      case "vfile_read": {
        const entry = given.files.find((f) => f.id === args.id);
        if (!entry) return refuse(method, "No such file.", "files");
        if (method === "vfile_info") return { file: fileRecord(entry) };
        return { file: fileRecord(entry), content: decoded(entry.data, args.encoding) };
      }
      case "list_folders":
        return { folders: [...new Set(given.folders.map((f) => f.folder))].map((name) => ({ name, path: "" })) };
      case "folder_list": {
        const name = text(args.folder);
        const inFolder = folderFiles(name);
        if (inFolder.length === 0) return refuse(method, "No such shared folder.", "folders");
        const under = trimSlashes(text(args.path));
        const prefix = under ? `${under}/` : "";
        const wanted = wantedExtensions(args.extensions);
        const dirs = new Set<string>();
        const files: { path: string; name: string; is_dir: boolean; size: number; modified: number | null }[] = [];
        for (const f of inFolder) {
          if (!f.path.startsWith(prefix)) continue;
          const rest = f.path.slice(prefix.length);
          const slash = rest.indexOf("/");
          if (slash >= 0) dirs.add(rest.slice(0, slash));
          else if (!wanted || wanted.includes(extensionOf(rest)))
            files.push({ path: f.path, name: rest, is_dir: false, size: f.size, modified: f.modified || null });
        }
        if (under && dirs.size === 0 && files.length === 0) return refuse(method, "No such folder.", "folders");
        const byName = (a: { name: string }, b: { name: string }) =>
          a.name.toLowerCase() < b.name.toLowerCase() ? -1 : a.name.toLowerCase() > b.name.toLowerCase() ? 1 : 0;
        const entries = [
          ...[...dirs].map((d) => ({ path: prefix + d, name: d, is_dir: true, size: 0, modified: null })).sort(byName),
          ...files.sort(byName),
        ];
        const limit = wholeOr(args.limit, 500);
        return {
          folder: name,
          path: under,
          entries: entries.slice(0, limit),
          total: entries.length,
          truncated: entries.length > limit,
        };
      }
      case "folder_search": {
        const name = text(args.folder);
        const inFolder = folderFiles(name);
        if (inFolder.length === 0) return refuse(method, "No such shared folder.", "folders");
        const under = trimSlashes(text(args.path));
        const words = text(args.query).toLowerCase().split(/\s+/).filter(Boolean);
        const wanted = wantedExtensions(args.extensions);
        const found = inFolder
          .filter((f) => !under || f.path.startsWith(`${under}/`))
          .filter((f) => words.every((w) => f.path.toLowerCase().includes(w)))
          .filter((f) => !wanted || wanted.includes(extensionOf(f.path)))
          .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
          .map((f) => ({
            path: f.path,
            name: f.path.slice(f.path.lastIndexOf("/") + 1),
            is_dir: false,
            size: f.size,
            modified: f.modified || null,
          }));
        const limit = wholeOr(args.limit, 200);
        return { folder: name, results: found.slice(0, limit), truncated: found.length > limit };
      }
      case "folder_read": {
        const name = text(args.folder);
        const inFolder = folderFiles(name);
        if (inFolder.length === 0) return refuse(method, "No such shared folder.", "folders");
        const path = trimSlashes(text(args.path));
        const entry = inFolder.find((f) => f.path === path);
        if (!entry) return refuse(method, "No such file.", "folders");
        return { folder: name, path, size: entry.size, mime: entry.mime, content: decoded(entry.data, args.encoding) };
      }
      case "http_request": {
        const verb = (text(args.method) || "GET").toUpperCase();
        const entry = verb === "GET" ? given.fetched.find((f) => f.url === args.url) : undefined;
        if (!entry) return refuse(method, NOT_ON_THE_WEB, "fetch");
        return { status: 200, headers: { "content-type": entry.mime }, body: decoded(entry.data, args.encoding) };
      }
      case "vfile_url":
      case "folder_url":
      case "voices_status":
        return refuse(method, NOT_ON_THE_WEB, null);
      case "shared_list":
      case "shared_op":
        if (shares) return refuse(method, "Shared data is not shown in the preview.", null);
        return refuse(method, "This page is not taking answers.", "shared");
      case "ask":
        return refuse(method, "Asking a language model is not available in published apps.");
      default:
        return refuse(method, NOT_ON_THE_WEB);
    }
  };
  return { bridge, missed: () => new Map(counts) };
}

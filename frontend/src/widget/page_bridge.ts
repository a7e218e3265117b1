// The page bridge: injected into the head of every generated page. It gives
// the page `window.doskel` and carries each call to the window hosting the
// frame as a window message; the host answers with a "result". Messages are
// taken only from the parent window, and sent only to the front end's origin.
import { installPeer } from "./peer";
import { installShared } from "./shared";
import { installPictureUrls } from "./picture_urls";
import { installReports } from "./reports";
import { installTheme } from "./theme";
import { installWindowOpen } from "./window_open";
import { installAlert } from "./page_alert";
import { installMedia } from "./media";
import { installMidi } from "./midi";
import { installPictures } from "./pictures";
import { installSpeechRecognition } from "./speech_recognition";
import { installVoices } from "./voices";
import { installHostVoices } from "./host_voices";

declare global {
  interface Window {
    doskel: unknown;
    brisel: unknown;
  }
}

export const HOST_ORIGIN = "doskel://localhost";

export type Send = (message: Record<string, unknown>) => void;
export type Call = (method: string, args?: Record<string, unknown>) => Promise<unknown>;

(() => {
  if ((window as unknown as { __doskelBridge?: boolean }).__doskelBridge) return;
  (window as unknown as { __doskelBridge?: boolean }).__doskelBridge = true;

  const send: Send = (message) => {
    try {
      window.parent.postMessage(message, HOST_ORIGIN);
    } catch {
      // A page outside a host frame has nobody to tell.
    }
  };

  let counter = 0;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  const call: Call = (method, args = {}) =>
    new Promise((resolve, reject) => {
      const id = ++counter;
      pending.set(id, { resolve, reject });
      send({ __brisel: "call", id, method, args });
    });

  const handlers = new Map<string, (m: Record<string, unknown>) => void>();
  handlers.set("result", (m) => {
    const waiting = pending.get(m.id as number);
    if (!waiting) return;
    pending.delete(m.id as number);
    if (m.ok) waiting.resolve(m.value);
    else waiting.reject(new Error(typeof m.error === "string" && m.error ? m.error : "Failed"));
  });

  // What the page keeps in its origin's local storage. The engine keeps a
  // framed origin's storage for the run only, so the host keeps a copy for
  // the page's app and writes it back into the origin at the next start; it
  // gets the whole store after each change, and when the page is saved as an
  // app.
  const localEntries = () => {
    const entries: Record<string, string> = {};
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        const value = key === null ? null : localStorage.getItem(key);
        if (key !== null && value !== null) entries[key] = value;
      }
    } catch {
      // A store the engine refuses has nothing to hand over.
    }
    return entries;
  };
  handlers.set("storage-dump", (m) => send({ __brisel: "storage-dumped", id: m.id, entries: localEntries() }));
  let sentEntries = "";
  const sendEntries = () => {
    const entries = localEntries();
    const text = JSON.stringify(entries);
    if (text === sentEntries) return;
    sentEntries = text;
    send({ __brisel: "web-storage", entries });
  };
  let sendQueued = false;
  const queueEntries = () => {
    if (sendQueued) return;
    sendQueued = true;
    queueMicrotask(() => {
      sendQueued = false;
      sendEntries();
    });
  };
  try {
    sentEntries = JSON.stringify(localEntries());
    const proto = Storage.prototype;
    for (const name of ["setItem", "removeItem", "clear"] as const) {
      const original = proto[name] as (...a: unknown[]) => unknown;
      proto[name] = function (this: Storage, ...a: unknown[]) {
        const result = original.apply(this, a);
        queueEntries();
        return result;
      } as never;
    }
    // Writes made as properties (localStorage.x = ...) pass no method: they
    // are looked for after what the person does in the page.
    for (const name of ["pointerup", "keyup", "change"])
      window.addEventListener(name, () => setTimeout(sendEntries, 0), true);
    window.addEventListener("pagehide", sendEntries);
  } catch {
    // No storage, nothing to keep.
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window.parent || event.source === null) return;
    const m = event.data;
    if (!m || typeof m !== "object" || typeof m.__brisel !== "string") return;
    handlers.get(m.__brisel)?.(m);
  });

  const text = (v: unknown) => (v === undefined || v === null ? v : String(v));
  const opt = (o: unknown) => (o && typeof o === "object" ? (o as Record<string, unknown>) : {});

  const peer = installPeer(send, handlers);
  const shared = installShared(call);
  const urls = installPictureUrls(call);
  const reportError = installReports(send);
  installTheme(handlers);
  installWindowOpen(call);
  installAlert();
  installMedia(call);
  installPictures(send, handlers);
  // Devices the host serves exist only where there is a host to ask.
  if (window.parent !== window) {
    installMidi(call, handlers);
    installSpeechRecognition(call);
  }

  const storage = Object.freeze({
    get: (key: unknown) => call("storage_get", { key: String(key) }),
    set: (key: unknown, value: unknown) => call("storage_set", { key: String(key), value }),
    remove: (key: unknown) => call("storage_set", { key: String(key), value: null }),
  });
  const folder = Object.freeze({
    list: (f: unknown, path: unknown, o?: unknown) =>
      call("folder_list", { folder: f, path, extensions: opt(o).extensions, limit: opt(o).limit }),
    search: (f: unknown, query: unknown, o?: unknown) =>
      call("folder_search", {
        folder: f,
        query,
        path: opt(o).path,
        extensions: opt(o).extensions,
        include_dirs: opt(o).includeDirs,
        limit: opt(o).limit,
      }),
    read: (f: unknown, path: unknown, o?: unknown) =>
      call("folder_read", { folder: f, path, encoding: opt(o).encoding }),
    write: (f: unknown, path: unknown, content: unknown, o?: unknown) =>
      call("folder_write", { folder: f, path, content: text(content), encoding: opt(o).encoding }),
    delete: (f: unknown, path: unknown) => call("folder_delete", { folder: f, path }),
    url: (f: unknown, path: unknown) => urls.folderUrl(String(f), String(path)),
  });
  const files = Object.freeze({
    save: (name: unknown, content: unknown, o?: unknown) => {
      const args: Record<string, unknown> = {
        name,
        encoding: opt(o).encoding,
        from_path: opt(o).fromPath,
        mime: opt(o).mime,
        description: opt(o).description,
        tags: opt(o).tags,
        source: opt(o).source,
        folder: opt(o).folder,
      };
      if (content !== null && content !== undefined) args.content = String(content);
      return call("vfile_save", args);
    },
    list: (o?: unknown) =>
      call("vfile_list", { query: opt(o).query, mime: opt(o).mime, tag: opt(o).tag, limit: opt(o).limit }),
    info: (id: unknown) => call("vfile_info", { id }),
    read: (id: unknown, o?: unknown) => call("vfile_read", { id, encoding: opt(o).encoding }),
    url: (id: unknown) => urls.fileUrl(Number(id)),
    open: (id: unknown) => call("vfile_open", { id }),
    export: (id: unknown, path: unknown) => call("vfile_export", { id, path }),
    delete: (id: unknown) => call("vfile_delete", { id }),
  });
  const invites = Object.freeze({
    list: (o?: unknown) => call("invites_list", { user: opt(o).user }),
    show: (id: unknown) => call("invites_show", { id: Number(id) }),
    create: (o?: unknown) =>
      call("invites_create", {
        name: opt(o).name,
        user: opt(o).user,
        count: opt(o).count,
        days: opt(o).days,
        credit_usd: opt(o).credit_usd ?? opt(o).creditUsd,
      }),
    revoke: (id: unknown) => call("invites_revoke", { id: Number(id) }),
    revokeCode: (code: unknown) => call("invites_revoke_code", { code: String(code) }),
  });

  const doskel = Object.freeze({
    readFile: (path: unknown, o?: unknown) => call("read_file", { path, encoding: opt(o).encoding }),
    writeFile: (path: unknown, content: unknown) => call("write_file", { path, content: text(content) }),
    listDir: (path: unknown) => call("list_dir", { path }),
    fetch: (url: unknown, o?: unknown) => {
      const args: Record<string, unknown> = {
        url: String(url),
        method: opt(o).method,
        headers: opt(o).headers,
        encoding: opt(o).encoding,
      };
      if (opt(o).body !== null && opt(o).body !== undefined) args.body = String(opt(o).body);
      return call("http_request", args);
    },
    folders: () => call("list_folders"),
    folder,
    files,
    invites,
    reportError,
    connectors: () => call("list_connectors"),
    connector: (id: unknown, tool: unknown, args?: unknown) =>
      call("connector", { tool: `${id}_${tool}`, args: args ?? {} }),
    run: (command: unknown, o?: unknown) => call("run_command", { command, cwd: opt(o).cwd }),
    browse: (url: unknown) => call("browse", { url: String(url) }),
    answer: (t: unknown) => call("answer", { text: String(t) }),
    ask: (prompt: unknown, o?: unknown) => call("ask", { prompt: String(prompt), system: opt(o).system }),
    soundfont: () => call("soundfont_current"),
    storage,
    shared,
    peer,
  });
  for (const name of ["doskel", "brisel"])
    Object.defineProperty(window, name, { value: doskel, writable: false, configurable: false, enumerable: true });

  send({ __brisel: "ready" });
  // The host answers a document's calls only after its "ready": one asked
  // before it would never be answered.
  const speaking = window as unknown as { speechSynthesis?: unknown; briselHost?: unknown };
  if (!speaking.speechSynthesis && speaking.briselHost) installHostVoices(call, handlers);
  else installVoices(call);
})();

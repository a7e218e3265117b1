// The main window's side of the page bridge: makes the sandboxed frame of a
// generated page and answers its messages. A message counts only when it
// comes from one of these frames and from that frame's own origin; answers
// go to that origin alone, so a frame that navigated elsewhere gets nothing,
// and a reloaded page gets no answer to a call of its former document.

import {
  answerStorage,
  appSpace,
  keepWebStorage,
  keptWebStorage,
  moveStorageSpace,
  pageSpace,
  storageKey,
} from "./page_storage";
import type { Invoke } from "./command_keys";
import { sharedAnswer, type SharedPlace } from "../data/shared_answer";
import type { EventPayload } from "./events";

export type FrameSpec = {
  task: number;
  window: number; // 0 for the app, N for an extra window
  id: string; // the page id in the page registry
  title: string;
  app?: number | null; // the saved app the page is, when it is one
};

export type FrameHostDeps = {
  invoke: Invoke;
  storage: Storage;
  frontTask(): number;
  language(): string;
  theme(): { dark: boolean; tokens: Record<string, string> };
  startTurn(task: number, text: string): Promise<unknown>;
  // The system operations a page may call by name, as the back end lists them.
  pageOperations(): Promise<readonly string[]>;
  // The in-app browser view of the task, on an address the person allowed.
  openBrowser?(task: number, url: string): void;
  // A saved app a page opened for window 0 (the library's `apps_open`).
  openApp?(task: number, id: number): void;
  onKey?(key: string, task: number): void;
  onPointer?(task: number, window: number): void;
  // A page took the keyboard without the person pressing in it.
  onFocusTaken?(element: HTMLIFrameElement): void;
  onScrollbar?(task: number): void;
};

export const FRAME_SANDBOX =
  "allow-scripts allow-same-origin allow-forms allow-downloads allow-pointer-lock allow-popups";
export const FRAME_ALLOW = "clipboard-write; fullscreen; microphone; camera";
const PEER_QUEUE = 200;
export const CAPTURE_WIDTH = 360;
export const CAPTURE_HEIGHT = 225;
const CAPTURE_WAIT_MS = 4000;
const SNAPSHOT_LOAD_MS = 10000;
const SNAPSHOT_ANSWER_MS = 5000;
const KEPT_ERRORS = 8;
const ERROR_LENGTH = 500;

const MIDI = new Set(["midi_access", "midi_open", "midi_close", "midi_send"]);

// A saved app's pages share the app's origin, so whatever web storage a page
// uses (local storage, IndexedDB) is the app's in every window and task and
// after a restart; a page not saved yet has an origin of its own. The back
// end serves a page on an app's origin only when the page is that app's.
// Only a saved app has a number above 0; a page of none (0 or absent) keeps
// the origin of its own.
const savedApp = (app?: number | null): number | null => (app != null && app > 0 ? app : null);
export const frameOrigin = (id: string, app?: number | null) =>
  savedApp(app) !== null ? `widget://app-${app}.localhost` : `widget://${id}.localhost`;
export const frameAddress = (id: string, app?: number | null) => `${frameOrigin(id, app)}/${id}`;
const STORAGE_MOVE_MS = 5000;

// Writes `entries` into the local storage of the app's origin through the
// document the back end serves there for it; false when it did not answer.
export function storeInOrigin(origin: string, entries: Record<string, string>): Promise<boolean> {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.hidden = true;
    frame.setAttribute("sandbox", "allow-scripts allow-same-origin");
    const finish = (ok: boolean) => {
      clearTimeout(timer);
      window.removeEventListener("message", listen);
      frame.remove();
      resolve(ok);
    };
    const timer = setTimeout(() => finish(false), STORAGE_MOVE_MS);
    const listen = (event: MessageEvent) => {
      if (event.source !== frame.contentWindow || event.origin !== origin) return;
      const m = event.data as { __brisel?: unknown; ok?: unknown } | null;
      if (m?.__brisel === "store-ready") frame.contentWindow?.postMessage({ __brisel: "store", entries }, origin);
      else if (m?.__brisel === "stored") finish(m.ok === true);
    };
    window.addEventListener("message", listen);
    frame.src = `${origin}/_storage`;
    document.body.appendChild(frame);
  });
}

type Frame = {
  spec: FrameSpec;
  element: HTMLIFrameElement;
  origin: string;
  ready: boolean;
  queue: unknown[];
  // Given with the frame's first MIDI call, taken away when it is released:
  // a page that loads again asks for its devices under a new key.
  midiClient: string | null;
  // Counts the bridges the frame has had: each new document's bridge says
  // "ready" before its first call, and call ids start again with it.
  document: number;
  // Who waits for the frame's next "ready" (snapshots of a loading page).
  onReady: Array<() => void>;
};

// Shared by every task's frames while the window lives.
let midiCounter = 0;

// The apps whose kept local storage this window wrote back into their origin
// this run: their frames load once it is there.
const seededApps = new Map<number, Promise<unknown>>();
export function seedAppOrigin(storage: Storage, app: number): Promise<unknown> {
  let seeding = seededApps.get(app);
  if (!seeding) {
    const kept = keptWebStorage(storage, app);
    seeding = kept ? storeInOrigin(frameOrigin("", app), kept) : Promise.resolve();
    seededApps.set(app, seeding);
  }
  return seeding;
}

export function createFrameHost(deps: FrameHostDeps) {
  const frames: Frame[] = [];
  const savedPages = new Map<string, number>();
  const errors = new Map<number, string[]>();
  // Picture and snapshot requests, answered by id from any document of the
  // frame they were sent to.
  let pictureCounter = 0;
  const pictureWaits = new Map<number, { frame: Frame; kind: string; done: (v: unknown) => void }>();
  const askFrame = <T = string | null>(
    frame: Frame,
    kind: "capture" | "snapshot" | "storage-dump",
    extra: Record<string, unknown>,
    ms: number,
  ) =>
    new Promise<T | null>((resolve) => {
      const id = ++pictureCounter;
      const timer = setTimeout(() => done(null), ms);
      const done = (v: unknown) => {
        clearTimeout(timer);
        pictureWaits.delete(id);
        resolve(v as T | null);
      };
      const answers = { capture: "captured", snapshot: "snapshotted", "storage-dump": "storage-dumped" };
      pictureWaits.set(id, { frame, kind: answers[kind], done });
      post(frame, { __brisel: kind, id, ...extra });
    });
  const whenReady = (frame: Frame, ms: number) =>
    new Promise<boolean>((resolve) => {
      if (frame.ready) return resolve(true);
      const timer = setTimeout(() => resolve(false), ms);
      frame.onReady.push(() => {
        clearTimeout(timer);
        resolve(true);
      });
    });

  const post = (frame: Frame, message: Record<string, unknown>) => {
    if (!frame.element.isConnected) return;
    frame.element.contentWindow?.postMessage(message, frame.origin);
  };
  const taskFrames = (task: number) => frames.filter((f) => f.spec.task === task);

  const sendPeerStates = (task: number) => {
    const list = taskFrames(task).sort((a, b) => a.spec.window - b.spec.window);
    list.forEach((f, index) => {
      if (!f.ready) return;
      post(f, {
        __brisel: "peer-state",
        role: index === 0 ? "main" : "second",
        index,
        count: list.length,
        open: list.length > 1,
      });
    });
  };

  const deliverPeer = (frame: Frame, message: Record<string, unknown>) => {
    if (frame.ready) post(frame, message);
    else if (frame.queue.length < PEER_QUEUE) frame.queue.push(message);
  };

  // A page's storage is its saved app's. An extra window that is no saved
  // app of its own is part of window 0's app (it is saved with it); any
  // other page has its own space until its turn saves it.
  const ownSpace = (frame: Frame) => (frame.spec.app != null ? appSpace(frame.spec.app) : null);
  const storageSpace = (frame: Frame) => {
    const own = ownSpace(frame);
    if (own !== null) return own;
    const first = frame.spec.window > 0 ? taskFrames(frame.spec.task).find((f) => f.spec.window === 0) : undefined;
    return (first && ownSpace(first)) ?? pageSpace(frame.spec.id);
  };
  const storage = (frame: Frame, method: string, args: Record<string, unknown>) =>
    answerStorage(deps.storage, storageKey(storageSpace(frame), String(args.key)), method, args);

  // The approval card has been answered when the call returns; the view
  // opens on the address the back end answered, not the one the page gave.
  const browse = async (task: number, page: string, args: Record<string, unknown>) => {
    const answer = (await deps.invoke("widget_call", { task, page, method: "browse", args })) as {
      url?: unknown;
    } | null;
    if (answer && typeof answer.url === "string") deps.openBrowser?.(task, answer.url);
    return answer;
  };

  // The library's `apps_open` shows the app in a window of 1 or more
  // itself; for window 0 (or none) the host shows it once the call is done.
  const connector = async (task: number, page: string, args: Record<string, unknown>) => {
    const inner = args.args && typeof args.args === "object" ? (args.args as Record<string, unknown>) : {};
    const answer = await deps.invoke("widget_call", { task, page, method: args.tool, args: args.args ?? {} });
    const id = (answer as { id?: unknown } | null)?.id;
    if (args.tool === "apps_open" && (inner.window ?? 0) === 0 && typeof id === "number" && Number.isInteger(id))
      deps.openApp?.(task, id);
    return answer;
  };

  const answerCall = (frame: Frame, method: string, args: Record<string, unknown>): Promise<unknown> | unknown => {
    const { task } = frame.spec;
    if (method === "storage_get" || method === "storage_set") return storage(frame, method, args);
    if (method === "soundfont_current" || method === "speech_status" || method === "voices_status")
      return deps.invoke(method, {});
    if (method === "speech_offer") return deps.invoke("speech_offer", { task, page: frame.spec.id });
    if (method === "voices_say")
      return deps.invoke("voices_say", {
        voice: typeof args.voice === "string" ? args.voice : "",
        text: String(args.text ?? ""),
        speed: args.speed ?? null,
      });
    if (method === "speech_transcribe")
      return deps.invoke("speech_transcribe", {
        pcm: String(args.pcm ?? ""),
        lang: args.lang ?? null,
        prompt: args.prompt ?? null,
      });
    if (method === "shared_list" || method === "shared_op")
      return deps
        .invoke("shared_call", { task, method, args })
        .then((place) => sharedAnswer(place as SharedPlace, method, args, deps.storage));
    if (method === "ask")
      return deps.invoke("widget_ask", {
        task,
        prompt: String(args.prompt ?? ""),
        system: args.system ?? null,
        language: deps.language(),
      });
    if (method === "answer") {
      const text = String(args.text ?? "").trim();
      if (!text) throw "Empty answer.";
      if (task !== deps.frontTask()) throw "Only the app in front can answer.";
      return deps.startTurn(task, text);
    }
    // The page's id goes with each call: a grant "for this session" is the
    // asking page's alone.
    const page = frame.spec.id;
    if (method === "browse") return browse(task, page, args);
    if (method === "connector") return connector(task, page, args);
    if (MIDI.has(method)) {
      frame.midiClient ??= `t${task}:${++midiCounter}`;
      return deps.invoke("midi_call", { task, client: frame.midiClient, method, args, page });
    }
    return deps.pageOperations().then((operations) => {
      if (operations.includes(method)) return deps.invoke("widget_call", { task, page, method, args });
      throw "Unknown method: " + method;
    });
  };

  // The host forgets the client and closes its ports.
  const releaseMidi = (frame: Frame) => {
    const client = frame.midiClient;
    if (client === null) return;
    frame.midiClient = null;
    deps.invoke("midi_release", { client }).catch(() => undefined);
  };

  const onCall = async (frame: Frame, m: Record<string, unknown>) => {
    const args = m.args && typeof m.args === "object" ? (m.args as Record<string, unknown>) : {};
    const asker = frame.document;
    const answer = (message: Record<string, unknown>) => {
      if (frame.document === asker) post(frame, { __brisel: "result", id: m.id, ...message });
    };
    try {
      const value = await answerCall(frame, String(m.method), args);
      answer({ ok: true, value: value === undefined ? null : value });
    } catch (error) {
      answer({ ok: false, error: typeof error === "string" ? error : String((error as Error)?.message ?? error) });
    }
  };

  const onMessage = (event: MessageEvent) => {
    const frame = frames.find((f) => f.element.contentWindow === event.source && event.source !== null);
    if (!frame || event.origin !== frame.origin) return;
    const m = event.data;
    if (!m || typeof m !== "object" || typeof m.__brisel !== "string") return;
    const { task, window: index } = frame.spec;
    switch (m.__brisel) {
      case "call":
        void onCall(frame, m);
        break;
      case "ready": {
        frame.ready = true;
        frame.document++;
        post(frame, { __brisel: "theme", ...deps.theme() });
        releaseMidi(frame);
        sendPeerStates(task);
        for (const queued of frame.queue.splice(0)) post(frame, queued as Record<string, unknown>);
        for (const waiting of frame.onReady.splice(0)) waiting();
        break;
      }
      case "captured":
      case "snapshotted": {
        const wait = pictureWaits.get(m.id as number);
        const value = m.__brisel === "captured" ? m.data : m.html;
        if (wait && wait.frame === frame && wait.kind === m.__brisel)
          wait.done(typeof value === "string" && value ? value : null);
        break;
      }
      case "storage-dumped": {
        const wait = pictureWaits.get(m.id as number);
        const entries = m.entries && typeof m.entries === "object" ? (m.entries as Record<string, unknown>) : {};
        const kept: Record<string, string> = {};
        for (const [k, v] of Object.entries(entries)) if (typeof v === "string") kept[k] = v;
        if (wait && wait.frame === frame && wait.kind === "storage-dumped") wait.done(kept);
        break;
      }
      case "error": {
        const text = (index > 0 ? `[window ${index}] ` : "") + String(m.message ?? "").slice(0, ERROR_LENGTH);
        const kept = errors.get(task) ?? [];
        kept.push(text);
        errors.set(task, kept.slice(-KEPT_ERRORS));
        break;
      }
      case "peer": {
        const message = { __brisel: "peer", payload: m.payload, from: index };
        for (const other of taskFrames(task))
          if (other !== frame && (typeof m.to !== "number" || other.spec.window === m.to)) deliverPeer(other, message);
        break;
      }
      case "key":
        if (task === deps.frontTask()) deps.onKey?.(String(m.key), task);
        break;
      case "pointer":
        deps.onPointer?.(task, index);
        break;
      case "web-storage":
        if (frame.spec.app != null && frame.origin === frameOrigin(frame.spec.id, frame.spec.app))
          keepWebStorage(deps.storage, frame.spec.app, m.entries);
        break;
      case "focus-taken":
        deps.onFocusTaken?.(frame.element);
        break;
      case "scrollbar":
        deps.onScrollbar?.(task);
        break;
    }
  };
  window.addEventListener("message", onMessage);

  // The page goes on running on its app's origin, taking along what it kept
  // in its own origin's local storage (a key the app holds takes the page's
  // newer value). The page loads again there.
  const moveToAppOrigin = async (frame: Frame, app: number) => {
    const origin = frameOrigin(frame.spec.id, app);
    if (frame.origin === origin) return;
    const entries = (await whenReady(frame, SNAPSHOT_LOAD_MS))
      ? await askFrame<Record<string, string>>(frame, "storage-dump", {}, SNAPSHOT_ANSWER_MS)
      : null;
    if (entries && Object.keys(entries).length > 0) {
      await seedAppOrigin(deps.storage, app);
      keepWebStorage(deps.storage, app, { ...keptWebStorage(deps.storage, app), ...entries });
      await storeInOrigin(origin, entries);
    }
    if (!frame.element.isConnected || frames.indexOf(frame) < 0) return;
    frame.origin = origin;
    frame.ready = false;
    frame.element.src = frameAddress(frame.spec.id, app);
  };

  return {
    // A frame for the page, not yet in the document.
    open(spec: FrameSpec): HTMLIFrameElement {
      const element = document.createElement("iframe");
      element.className = "widget";
      element.setAttribute("sandbox", FRAME_SANDBOX);
      element.setAttribute("allow", FRAME_ALLOW);
      element.title = spec.title;
      const app = savedApp(spec.app) ?? savedPages.get(spec.id) ?? null;
      if (app === null) element.src = frameAddress(spec.id, app);
      else void seedAppOrigin(deps.storage, app).then(() => (element.src = frameAddress(spec.id, app)));
      const frame: Frame = {
        spec: { ...spec, app },
        element,
        origin: frameOrigin(spec.id, app),
        ready: false,
        queue: [],
        midiClient: null,
        document: 0,
        onReady: [],
      };
      frames.push(frame);
      return element;
    },
    close(element: HTMLIFrameElement) {
      const at = frames.findIndex((f) => f.element === element);
      if (at < 0) return;
      const [frame] = frames.splice(at, 1);
      element.remove();
      releaseMidi(frame);
      sendPeerStates(frame.spec.task);
    },
    // The turn kept window 0's page `page` as the saved app `app`: what the
    // page, and the windows beside it without an app of their own, wrote so
    // far moves into the app's space.
    saved(task: number, page: string, app: number) {
      // The news may come before the page's frame is made.
      savedPages.set(page, app);
      const first = taskFrames(task).find((f) => f.spec.window === 0 && f.spec.id === page);
      if (!first || first.spec.app === app) return;
      const moving = taskFrames(task).filter((f) => f === first || ownSpace(f) === null);
      for (const f of moving) {
        const from = storageSpace(f);
        if (from.startsWith(pageSpace(""))) moveStorageSpace(deps.storage, from, appSpace(app));
      }
      first.spec.app = app;
      void moveToAppOrigin(first, app);
    },
    errors: (task: number) => (errors.get(task) ?? []).slice(),
    // A gallery picture of the frame's page: a data URL, or null when the
    // page does not answer in time.
    capture(element: HTMLIFrameElement, w = CAPTURE_WIDTH, h = CAPTURE_HEIGHT): Promise<string | null> {
      const frame = frames.find((f) => f.element === element);
      if (!frame || !frame.ready) return Promise.resolve(null);
      return askFrame(frame, "capture", { w, h }, CAPTURE_WAIT_MS);
    },
    // The page as a document without scripts, for printing; null when it
    // does not load or answer in time.
    async snapshot(element: HTMLIFrameElement): Promise<string | null> {
      const frame = frames.find((f) => f.element === element);
      if (!frame || !(await whenReady(frame, SNAPSHOT_LOAD_MS))) return null;
      return askFrame(frame, "snapshot", {}, SNAPSHOT_ANSWER_MS);
    },
    // A device's MIDI event goes to the one frame whose client it names.
    midiEvent(payload: EventPayload<"midi://event">) {
      if (!payload || typeof payload.msg !== "object" || payload.msg === null) return;
      const frame = frames.find((f) => f.midiClient !== null && f.midiClient === payload.client);
      if (frame?.ready) post(frame, { ...payload.msg, __brisel: "midi" });
    },
    sendTheme() {
      for (const f of frames) if (f.ready) post(f, { __brisel: "theme", ...deps.theme() });
    },
    // The SoundFont in use changed: each page asks for it again.
    sendSoundfont() {
      for (const f of frames) if (f.ready) post(f, { __brisel: "soundfont" });
    },
  };
}

export type FrameHost = ReturnType<typeof createFrameHost>;

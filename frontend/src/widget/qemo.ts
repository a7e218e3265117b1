// The helper kit every generated page gets as `window.qemo`: the small
// helpers generated apps would otherwise write again. It works with the page
// bridge when one is there and on its own in exported pages.
import { makeSynth } from "./qemo_synth";
import { makeSpeech } from "./qemo_speech";

type Fn = (...args: unknown[]) => unknown;
type Bridge = {
  reportError?: (e: unknown, where?: string) => void;
  storage?: { get(k: string): Promise<unknown>; set(k: string, v: unknown): Promise<unknown> };
  soundfont?: () => Promise<unknown>;
};

const bridge = (): Bridge | undefined => (window as unknown as { doskel?: Bridge }).doskel;

export function report(where: string, error: unknown) {
  const b = bridge();
  if (b?.reportError) b.reportError(error, where);
  else console.error(where + ": ", error);
}

export function h(tag: string, props?: Record<string, unknown> | null, ...children: unknown[]): HTMLElement {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(props ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === "class") el.className = String(value);
    else if (name === "style" && typeof value === "object") Object.assign(el.style, value);
    else if (name === "text") el.textContent = String(value);
    else if (name.startsWith("on") && typeof value === "function")
      el.addEventListener(name.slice(2), value as EventListener);
    else if (name !== "list" && name in el) (el as unknown as Record<string, unknown>)[name] = value;
    else el.setAttribute(name, value === true ? "" : String(value));
  }
  const add = (child: unknown) => {
    if (child === null || child === undefined || child === false) return;
    if (Array.isArray(child)) child.forEach(add);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  };
  children.forEach(add);
  return el;
}

const $ = (selector: string, root: ParentNode = document) => root.querySelector(selector);
const $$ = (selector: string, root: ParentNode = document) => Array.from(root.querySelectorAll(selector));

const esc = (text: unknown) =>
  String(text).replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!,
  );

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

function debounce(fn: Fn, ms = 250) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return function (this: unknown, ...args: unknown[]) {
    clearTimeout(timer);
    timer = setTimeout(() => fn.apply(this, args), ms);
  };
}

export function fmtSize(bytes: number) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let n = Number(bytes) || 0;
  let i = 0;
  while (Math.abs(n) >= 1024 && i < units.length - 1) {
    n /= 1024;
    i++;
  }
  if (i === 0) return `${Math.round(n)} B`;
  return `${Math.abs(n) < 10 ? n.toFixed(1) : Math.round(n)} ${units[i]}`;
}

function fmtDate(d: unknown, opts?: { time?: boolean }) {
  const date = d instanceof Date ? d : new Date(d as string);
  if (isNaN(date.getTime())) return "";
  const o: Intl.DateTimeFormatOptions = { year: "numeric", month: "short", day: "numeric" };
  if (opts?.time) Object.assign(o, { hour: "2-digit", minute: "2-digit" });
  return date.toLocaleString(undefined, o);
}

let toastTimer: ReturnType<typeof setTimeout> | undefined;
function toast(message: unknown, ms = 2200) {
  document.querySelectorAll(".qemo-toast").forEach((e) => e.remove());
  clearTimeout(toastTimer);
  const el = h("div", { class: "qemo-toast", role: "status", text: String(message) });
  (document.body ?? document.documentElement).appendChild(el);
  toastTimer = setTimeout(() => el.remove(), ms);
  return el;
}

function safe(a: unknown, b?: unknown): Fn {
  const fn = (typeof a === "function" ? a : b) as Fn;
  const label = String((typeof a === "function" ? b : a) ?? (fn.name || "handler"));
  const failed = (e: unknown) => {
    report(label, e);
    toast("Something went wrong.");
  };
  return function (this: unknown, ...args: unknown[]) {
    try {
      const out = fn.apply(this, args);
      // The handled promise, so that the failure is not reported twice.
      if (out && typeof (out as Promise<unknown>).then === "function")
        return (out as Promise<unknown>).then(undefined, failed);
      return out;
    } catch (e) {
      failed(e);
      return undefined;
    }
  };
}

const on = (el: EventTarget, type: string, fn: Fn, where?: string) =>
  el.addEventListener(type, safe(where ?? type, fn) as EventListener);

function keys(map: Record<string, Fn>) {
  const listener = (event: KeyboardEvent) => {
    const mod = event.ctrlKey || event.metaKey;
    const k = event.key;
    const name = (mod ? "ctrl+" : "") + (event.shiftKey && k.length > 1 ? "shift+" : "") + k;
    const target = event.target as HTMLElement | null;
    const typing = !!target && (/^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName) || target.isContentEditable === true);
    if (typing && k !== "Enter" && k !== "Escape" && !mod) return;
    const fn = map[name] ?? map[name.toLowerCase()];
    if (typeof fn !== "function") return;
    event.preventDefault();
    safe("key " + name, fn)(event);
  };
  document.addEventListener("keydown", listener);
  return () => document.removeEventListener("keydown", listener);
}

function store(key: string, defaults?: unknown) {
  const b = bridge();
  const local = "qemo:" + key;
  const copy = () => (defaults === undefined ? {} : JSON.parse(JSON.stringify(defaults)));
  const result: { data: unknown; save(): Promise<void>; saveNow(): Promise<void>; loaded: Promise<void> } = {
    data: copy(),
    save,
    saveNow,
    loaded: Promise.resolve(),
  };
  if (b?.storage) {
    result.loaded = b.storage.get(key).then(
      (v) => {
        if (v !== null && v !== undefined) result.data = v;
      },
      (e) => report("load " + key, e),
    );
  } else {
    try {
      const text = localStorage.getItem(local);
      if (text !== null) result.data = JSON.parse(text);
    } catch (e) {
      report("load " + key, e);
    }
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  let waiting: Array<() => void> = [];
  async function saveNow() {
    clearTimeout(timer);
    timer = undefined;
    const settle = waiting;
    waiting = [];
    try {
      // Never write the defaults over stored data that is still loading.
      await result.loaded;
      if (b?.storage) await b.storage.set(key, result.data);
      else localStorage.setItem(local, JSON.stringify(result.data));
    } catch (e) {
      report("save " + key, e);
    }
    settle.forEach((done) => done());
  }
  function save() {
    clearTimeout(timer);
    return new Promise<void>((resolve) => {
      waiting.push(resolve);
      timer = setTimeout(() => void saveNow(), 200);
    });
  }
  return result;
}

(() => {
  const w = window as unknown as Record<string, unknown>;
  if (w.__qemoKit) return;
  Object.defineProperty(window, "__qemoKit", { value: true });
  const qemo = Object.freeze({
    h,
    $,
    $$,
    esc,
    clamp,
    debounce,
    fmtSize,
    fmtDate,
    toast,
    safe,
    on,
    keys,
    store,
    synth: makeSynth(report, () => bridge()?.soundfont),
    speech: makeSpeech(),
  });
  // Configurable, so that a page's own `qemo` declaration shadows it rather
  // than failing to load.
  Object.defineProperty(window, "qemo", { value: qemo, configurable: true, writable: true, enumerable: false });
  for (const [name, value] of [
    ["$", $],
    ["$$", $$],
    ["toast", toast],
  ] as const)
    if (!(name in window)) Object.defineProperty(window, name, { value, configurable: true, writable: true });
})();

// The frame of the in-app browser: an address field, back, forward, reload
// and close over a bordered box on the stage. The page itself is a native
// view that the back end lays exactly over the box's inside, so the frame
// tells it where that is whenever the box changes, and hides it while a
// card or dialog is open (a native view would cover them).
//
// The view is lent to the task in front; this frame owns it once its own
// `browser_open` has been answered.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, BrowserRect } from "../lib/api";
import { t } from "../lib/i18n";
import { isOpen, onLayersChanged } from "../kit/modal";
import { toastError } from "../kit/command";

import type { Listen } from "../lib/events";

type Props = { task: number; commands: Api; listen: Listen };

const report = (failure: unknown) => toastError(failure);

// After the render that a state change asked for has been committed; the
// box's rectangle is then read from the laid-out page. (Not animation
// frames: the page may hand them out late or not at all while it does not
// paint, and the view would wait with it.)
const committed = () => new Promise<void>((done) => setTimeout(done, 0));

// The box's inside, 1 CSS pixel within its border, never empty.
export function innerRect(box: { left: number; top: number; width: number; height: number }): BrowserRect {
  return { x: box.left + 1, y: box.top + 1, width: Math.max(1, box.width - 2), height: Math.max(1, box.height - 2) };
}

const record = (payload: unknown): Record<string, unknown> =>
  typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};

// Each task's page address: the task that owns the view follows its page;
// a task that comes back without the view opens its address again.
const pages = new Map<number, string>();
const pageWatchers = new Set<() => void>();
const setPage = (task: number, url: string | null) => {
  if ((pages.get(task) ?? null) === url) return;
  if (url === null) pages.delete(task);
  else pages.set(task, url);
  for (const watch of pageWatchers) watch();
};
export function onPages(watch: () => void): () => void {
  pageWatchers.add(watch);
  return () => pageWatchers.delete(watch);
}
// The host of the task's page, for the task's name; null without a page.
export function pageHost(task: number): string | null {
  const url = pages.get(task);
  if (!url) return null;
  try {
    return new URL(url).host || null;
  } catch {
    return null;
  }
}
export const forgetPage = (task: number) => setPage(task, null);
// The address the task's browser view shows; null without a page.
export const pageUrl = (task: number): string | null => pages.get(task) ?? null;

// The mounted frame's way to open the view for a page of its task.
let opener: ((task: number, url: string) => void) | null = null;
export function openBrowserView(task: number, url: string): void {
  opener?.(task, url);
}

export function BrowserFrame({ task, commands, listen }: Props) {
  const [shown, setShown] = useState(false);
  const [field, setField] = useState("");
  const [loading, setLoading] = useState(false);
  const [title, setTitle] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const addressField = useRef<HTMLInputElement>(null);
  const owns = useRef(false);
  // The task whose page the view shows: in the background the view hides.
  const [owner, setOwner] = useState<number | null>(null);
  const ownerRef = useRef<number | null>(null);
  // The task in front as of the last render: what the view follows is read
  // when a call goes out, never kept from when it was planned.
  const taskRef = useRef(task);
  taskRef.current = task;
  const inFront = () => ownerRef.current === taskRef.current;
  const address = useRef<string | null>(null);
  const typing = useRef(false);

  const rect = () => innerRect(box.current!.getBoundingClientRect());

  // Puts the view where it belongs now: over the box while this frame owns
  // it, its task is in front and no card or dialog is open; hidden
  // otherwise. The calls reach the back end in the order they are made, so
  // the last one made wins.
  const place = () => {
    if (!owns.current) return;
    const visible = inFront() && !isOpen() && box.current !== null;
    if (visible) commands.browser_bounds({ rect: rect() }).catch(report);
    commands.browser_visible({ visible }).catch(report);
  };

  const showAddress = (url: string) => {
    address.current = url;
    if (ownerRef.current !== null) setPage(ownerRef.current, url);
    if (!typing.current) setField(url);
  };

  const open = async (url: string) => {
    const hadPage = address.current !== null;
    ownerRef.current = task;
    setOwner(task);
    setShown(true);
    await committed();
    try {
      const opened = await commands.browser_open({ url, rect: rect() });
      owns.current = true;
      typing.current = false;
      showAddress(opened);
      // A card opened, or another task came to the front, while the page
      // was on its way.
      if (!inFront() || isOpen()) place();
    } catch (failure) {
      if (!hadPage) setShown(false);
      report(failure);
    }
  };

  const close = () => {
    setShown(false);
    setLoading(false);
    setTitle("");
    address.current = null;
    typing.current = false;
    setPage(task, null);
    if (owns.current) commands.browser_close().catch(report);
    owns.current = false;
    ownerRef.current = null;
    setOwner(null);
  };

  useEffect(() => {
    const stops = [
      listen("browser://open", (payload) => {
        const p = record(payload);
        if (typeof p.url !== "string" || typeof p.task !== "number") return;
        // A page for a task in the background opens when the task comes back.
        if (p.task === task) void open(p.url);
        else setPage(p.task, p.url);
      }),
      listen("browser://state", (payload) => {
        const p = record(payload);
        if (!owns.current) return;
        // No address (a load just starting) keeps the page's last one.
        if (typeof p.url === "string" && p.url) showAddress(p.url);
        setLoading(p.loading === true);
      }),
      listen("browser://title", (payload) => {
        const p = record(payload);
        if (owns.current && typeof p.title === "string") setTitle(p.title);
      }),
      onLayersChanged(place),
    ];
    // Another task in front hides the view; its own task shows it again
    // (this runs after the render that unhid the box), and a task whose
    // page another task replaced opens it again.
    const kept = pages.get(task);
    if (owns.current && inFront()) {
      address.current = kept ?? address.current;
      if (!typing.current && address.current !== null) setField(address.current);
      place();
    } else {
      place();
      address.current = kept ?? null;
      setField(kept ?? "");
      if (kept) void open(kept);
    }
    const mine = (asked: number, url: string) => {
      if (asked === task) void open(url);
    };
    opener = mine;
    return () => {
      stops.forEach((stop) => stop());
      if (opener === mine) opener = null;
    };
  }, [task]);

  // The view follows the box while this frame owns it.
  useEffect(() => {
    const element = box.current;
    if (!shown || !element || typeof ResizeObserver !== "function") return;
    const watcher = new ResizeObserver(() => {
      if (owns.current && inFront() && !isOpen()) commands.browser_bounds({ rect: rect() }).catch(report);
    });
    watcher.observe(element);
    return () => watcher.disconnect();
  }, [shown]);

  const nav = (action: "back" | "forward" | "reload") => commands.browser_nav({ action }).catch(report);

  return (
    <section
      class="browser-frame"
      aria-label={t("browser.label")}
      hidden={!shown || (owner !== null && owner !== task)}
    >
      <form
        class="browser-bar"
        onSubmit={(e) => {
          e.preventDefault();
          // The field itself: a submit can come before the last keystroke's redraw.
          const text = (addressField.current?.value ?? field).trim();
          if (text) void open(text);
        }}
      >
        <button
          type="button"
          class="icon-button browser-back"
          title={t("browser.back")}
          aria-label={t("browser.back")}
          onClick={() => nav("back")}
        >
          ←
        </button>
        <button
          type="button"
          class="icon-button browser-forward"
          title={t("browser.forward")}
          aria-label={t("browser.forward")}
          onClick={() => nav("forward")}
        >
          →
        </button>
        <button
          type="button"
          class="icon-button browser-reload"
          title={t("browser.reload")}
          aria-label={t("browser.reload")}
          onClick={() => nav("reload")}
        >
          ↻
        </button>
        <input
          type="text"
          ref={addressField}
          name="address"
          class="browser-address"
          spellcheck={false}
          autocomplete="off"
          aria-label={t("browser.address")}
          title={title || undefined}
          value={field}
          onInput={(e) => {
            typing.current = true;
            setField((e.currentTarget as HTMLInputElement).value);
          }}
          onFocus={(e) => (e.currentTarget as HTMLInputElement).select()}
          onBlur={() => {
            // Leaving the field without sending puts the page's address back.
            typing.current = false;
            if (address.current !== null) setField(address.current);
          }}
        />
        {loading ? <span class="browser-loading" role="status" aria-label={t("browser.loading")} /> : null}
        <button
          type="button"
          class="icon-button browser-close"
          title={t("browser.close")}
          aria-label={t("browser.close")}
          onClick={close}
        >
          ×
        </button>
      </form>
      <div class="browser-box" ref={box} />
    </section>
  );
}

// A task's screen: window 0 and the extra windows as frames, laid out by
// the split tree that "agent://split" carries. Each window has a small bar
// (grip, set-aside arrow, split right, split down, close); the borders
// between windows can be dragged or moved with the arrow keys; the room kept
// for the next window is a dashed box that can be given up. A task dragged
// out of the task list onto a window puts its app there.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../lib/api";
import type { FrameHost } from "../lib/frame_host";
import { t } from "../lib/i18n";
import { addTask, closeTask, frontTask, onTasks } from "../lib/front_task";
import { conversation } from "../answer/conversation_store";
import { promptsOfTask } from "../prompts/app_prompts";
import { frontAppChanged } from "../prompts/prompts_button";
import {
  emptyScreen,
  followSplit,
  freshScreen,
  movedBorder,
  nearestSide,
  windowCount,
  type Pane,
  type ScreenView,
  type Side,
  type TileNode,
} from "./tiling";
import { toastError } from "../kit/command";

type Listen = (name: string, callback: (payload: unknown) => void) => () => void;

type StageProps = {
  task: number;
  host: FrameHost;
  commands: Api;
  listen: Listen;
  children: ComponentChildren; // what window 0 shows before any page
  // The app on screen's details and code, offered on window 0's bar.
  onAppDetails?: () => void;
  onAppCode?: () => void;
};

const DRAG_TYPE = "application/x-doskel-window";
// A task dragged out of the task list carries its number under this type.
export const TASK_DRAG_TYPE = "application/x-doskel-task";
const KEY_STEP = 5;

// The back end fills a window the person added with a placeholder page
// titled "Window <n>" (not translated); it says nothing of how to fill it.
const isPlaceholder = (pane: Pane, n: number) => pane.title === `Window ${n}`;

// Each task's screen; the line commands and the window's layout ask for the
// one in front.
const screens = new Map<number, ScreenView>();
const screenOf = (task: number): ScreenView => screens.get(task) ?? emptyScreen();
// The app window 0 of any task shows, for the task list's names.
export const taskApp = (task: number): Pane | null => screenOf(task).app;
const anyScreenWatchers = new Set<() => void>();
export function onAnyScreen(watch: () => void): () => void {
  anyScreenWatchers.add(watch);
  return () => anyScreenWatchers.delete(watch);
}
export const shownScreen = (): ScreenView => screenOf(frontTask());
export const shownWindowCount = () => windowCount(shownScreen());
// Each mounted stage's way to draw again from its task's screen as kept
// here (emptied, or an app renamed).
const redraws = new Map<number, () => void>();
// Those who follow what window 0 of the task in front shows (the prompts button).
const appWatchers = new Set<() => void>();
export function onShownApp(watch: () => void): () => void {
  appWatchers.add(watch);
  return () => appWatchers.delete(watch);
}
// Those who follow whether anything is on screen (the main window's layout).
const screenWatchers = new Set<() => void>();
export function onScreenShown(watch: () => void): () => void {
  screenWatchers.add(watch);
  return () => screenWatchers.delete(watch);
}
export const taskScreenEmpty = (task: number) => screenOf(task).app === null && windowCount(screenOf(task)) === 0;
export const screenEmpty = () => taskScreenEmpty(frontTask());
function show(task: number, next: ScreenView): ScreenView {
  const before = screenOf(task).app;
  screens.set(task, next);
  for (const watch of anyScreenWatchers) watch();
  if (task !== frontTask()) return next;
  if (next.app?.id !== before?.id) for (const watch of appWatchers) watch();
  for (const watch of screenWatchers) watch();
  return next;
}
// Another task in front shows another screen.
let frontBefore = frontTask();
onTasks(() => {
  if (frontTask() === frontBefore) return;
  frontBefore = frontTask();
  for (const watch of appWatchers) watch();
  for (const watch of screenWatchers) watch();
});

// Window 0 shows what it showed before any page, and no extra window is left.
export function clearStage(task = frontTask()): void {
  show(task, emptyScreen());
  redraws.get(task)?.();
}
// Window 0's app is shown under a new name.
export function retitleApp(task: number, title: string): void {
  const view = screenOf(task);
  if (!view.app) return;
  show(task, { ...view, app: { ...view.app, title } });
  redraws.get(task)?.();
}
// A closed task's screen is forgotten.
export function forgetScreen(task: number): void {
  screens.delete(task);
}
export const appOnScreen = () => shownScreen().app !== null;
// The app page window 0 of the task in front shows, if any.
export const shownApp = (): Pane | null => shownScreen().app;

const report = (failure: unknown) => toastError(failure);

// The app of window `index` becomes window 0 of a new task beside this one,
// left in the background; the window stays, empty. A refused move leaves
// no empty task behind.
export async function setAsideApp(commands: Api, task: number, index: number): Promise<void> {
  const pane = index === 0 ? screenOf(task).app : screenOf(task).windows[index];
  const into = addTask({ after: task, aside: true });
  try {
    await commands.set_aside_app({ task, index, into, widget: pane?.id ?? null, title: pane?.title ?? null });
  } catch (failure) {
    report(failure);
    await closeTask(into);
    return;
  }
  // The back end gave the new task the request that opened the app.
  promptsOfTask(into).joined(openRequest(pane?.title ?? ""));
}

// The request the back end notes for an app moved into a task.
const openRequest = (title: string) => `Open \u201c${title}\u201d`;

// Puts the app that window 0 of the set-aside task `from` shows into window
// `to` of `task`; the set-aside task is then closed, its app being here now.
export async function takeApp(commands: Api, task: number, to: number, from: number): Promise<void> {
  const app = screenOf(from).app;
  if (from === task || !app) return;
  // Into window 0 of a task without a conversation, the app comes with the
  // request that opened it.
  const opening = to === 0 && conversation(task).turns.length === 0;
  try {
    await commands.take_app({ task, to, from, widget: app.id, title: app.title });
  } catch (failure) {
    report(failure);
    return;
  }
  if (opening) {
    promptsOfTask(task).joined(openRequest(app.title));
    frontAppChanged();
  }
  await closeTask(from);
}

function FrameSlot({ host, task, window, pane }: { host: FrameHost; task: number; window: number; pane: Pane }) {
  const slot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const frame = host.open({ task, window, id: pane.id, title: pane.title, app: pane.app ?? null });
    slot.current?.appendChild(frame);
    return () => host.close(frame);
  }, [pane.id]);
  return <div class="pane-frame" ref={slot} />;
}

type Shared = StageProps & {
  view: ScreenView;
  preview: { path: string; sizes: number[] } | null;
  setPreview: (p: { path: string; sizes: number[] } | null) => void;
  dragging: boolean;
  setDragging: (on: boolean) => void;
};

function WindowPane({ n, s }: { n: number; s: Shared }) {
  const pane = n === 0 ? s.view.app : s.view.windows[n];
  const title = pane?.title || (n === 0 ? t("app.title") : t("stage.window", { n }));
  const add = (side: Side) =>
    s.commands.add_window({ task: s.task, place: { beside: n, side } }).catch(report);
  const [target, setTarget] = useState<Side | null>(null);
  const [taking, setTaking] = useState(false);
  const hasApp = !!pane && !(n > 0 && isPlaceholder(pane, n));
  const sideAt = (e: DragEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return nearestSide((e.clientX - box.left) / box.width, (e.clientY - box.top) / box.height);
  };
  const pending = s.view.pending?.beside === n ? s.view.pending : null;
  return (
    <section
      class="pane"
      data-window={n}
      aria-label={title}
      onDragOver={(e) => {
        const types = e.dataTransfer?.types ?? [];
        if (types.includes(TASK_DRAG_TYPE)) {
          e.preventDefault();
          setTaking(true);
          return;
        }
        if (!types.includes(DRAG_TYPE)) return;
        e.preventDefault();
        setTarget(sideAt(e));
      }}
      onDragLeave={() => {
        setTarget(null);
        setTaking(false);
      }}
      onDrop={(e) => {
        setTarget(null);
        setTaking(false);
        const types = e.dataTransfer?.types ?? [];
        if (types.includes(TASK_DRAG_TYPE)) {
          e.preventDefault();
          void takeApp(s.commands, s.task, n, Number(e.dataTransfer?.getData(TASK_DRAG_TYPE)));
          return;
        }
        const from = Number(e.dataTransfer?.getData(DRAG_TYPE));
        if (!types.includes(DRAG_TYPE) || from === n) return;
        e.preventDefault();
        s.commands.move_window({ task: s.task, window: from, place: { beside: n, side: sideAt(e) } }).catch(report);
      }}
    >
      <header class="window-bar">
        <span
          class="window-grip"
          draggable
          title={t("stage.move")}
          aria-hidden="true"
          onDragStart={(e) => {
            e.dataTransfer?.setData(DRAG_TYPE, String(n));
            s.setDragging(true);
          }}
          onDragEnd={() => s.setDragging(false)}
        >
          ⠿
        </span>
        <span class="window-title">{n > 0 ? `${n} · ${title}` : title}</span>
        {n === 0 && pane && s.onAppDetails && (
          <button type="button" class="icon-button window-app-details" title={t("stage.app_details")} aria-label={t("stage.app_details")} onClick={s.onAppDetails}>
            <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
              <circle cx="8" cy="8" r="6.2" fill="none" stroke="currentColor" stroke-width="1.4" />
              <path d="M8 7.2v4M8 4.6v.1" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
            </svg>
          </button>
        )}
        {n === 0 && pane && s.onAppCode && (
          <button type="button" class="icon-button window-app-code" title={t("stage.app_code")} aria-label={t("stage.app_code")} onClick={s.onAppCode}>
            <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
              <path d="M5.5 4.5L2 8l3.5 3.5M10.5 4.5L14 8l-3.5 3.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" />
            </svg>
          </button>
        )}
        {hasApp && (
          <button
            type="button"
            class="icon-button window-set-aside"
            title={t("stage.set_aside")}
            aria-label={t("stage.set_aside")}
            onClick={() => void setAsideApp(s.commands, s.task, n)}
          >
            ↗
          </button>
        )}
        <button type="button" class="icon-button window-split-right" title={t("stage.split_right")} aria-label={t("stage.split_right")} onClick={() => add("right")}>
          ◫
        </button>
        <button type="button" class="icon-button window-split-down" title={t("stage.split_down")} aria-label={t("stage.split_down")} onClick={() => add("below")}>
          ⊟
        </button>
        {n > 0 && (
          <button
            type="button"
            class="icon-button window-close"
            title={t("stage.close")}
            aria-label={t("stage.close")}
            onClick={() => s.commands.close_in_window({ task: s.task, index: n }).catch(report)}
          >
            ×
          </button>
        )}
      </header>
      <div class="pane-body">
        {pane ? <FrameSlot host={s.host} task={s.task} window={n} pane={pane} /> : <div class="pane-empty">{s.children}</div>}
        {n > 0 && (!pane || isPlaceholder(pane, n)) && (
          <p class="pane-hint" role="note">
            {t("stage.empty_window", { n })}
          </p>
        )}
        {pending && (
          <div class={`waiting-room ${pending.side}`} role="status">
            <span>{t("stage.waiting")}</span>
            <button type="button" class="button subtle waiting-cancel" onClick={() => s.commands.cancel_split({ task: s.task }).catch(report)}>
              {t("stage.waiting_cancel")}
            </button>
          </div>
        )}
        {target && <div class={`drop-mark ${target}`} aria-hidden="true" />}
        {taking && <div class="drop-mark whole" aria-hidden="true" />}
      </div>
    </section>
  );
}

function Divider({ path, at, sizes, across, s }: { path: number[]; at: number; sizes: number[]; across: boolean; s: Shared }) {
  const key = path.join(".");
  const send = (next: number[]) =>
    s.commands
      .resize_split({ task: s.task, path, sizes: next })
      .catch(report)
      .finally(() => s.setPreview(null));
  const percentAt = (e: PointerEvent) => {
    const box = (e.currentTarget as HTMLElement).parentElement!.getBoundingClientRect();
    return across ? ((e.clientX - box.left) / box.width) * 100 : ((e.clientY - box.top) / box.height) * 100;
  };
  const drag = useRef<number[] | null>(null);
  return (
    <div
      class={`divider ${across ? "across" : "down"}`}
      role="separator"
      tabIndex={0}
      aria-orientation={across ? "vertical" : "horizontal"}
      aria-label={t("stage.divider")}
      aria-valuenow={sizes.slice(0, at + 1).reduce((a, b) => a + b, 0)}
      data-path={key}
      data-at={at}
      onPointerDown={(e) => {
        // No text is selected while the border moves.
        e.preventDefault();
        (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        drag.current = sizes;
        s.setDragging(true);
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        drag.current = movedBorder(sizes, at, percentAt(e));
        s.setPreview({ path: key, sizes: drag.current });
      }}
      onPointerUp={() => {
        const next = drag.current;
        drag.current = null;
        s.setDragging(false);
        if (next && next.join() !== sizes.join()) void send(next);
      }}
      onKeyDown={(e) => {
        const back = across ? "ArrowLeft" : "ArrowUp";
        const forth = across ? "ArrowRight" : "ArrowDown";
        if (e.key !== back && e.key !== forth) return;
        e.preventDefault();
        const border = sizes.slice(0, at + 1).reduce((a, b) => a + b, 0);
        void send(movedBorder(sizes, at, border + (e.key === forth ? KEY_STEP : -KEY_STEP)));
      }}
    />
  );
}

function Tile({ node, path, s }: { node: TileNode; path: number[]; s: Shared }) {
  if (typeof node === "number") return <WindowPane n={node} s={s} />;
  const key = path.join(".");
  const sizes = s.preview?.path === key ? s.preview.sizes : node.sizes;
  const across = node.split === "right";
  const parts: preact.JSX.Element[] = [];
  node.children.forEach((child, i) => {
    // The border works from the sizes the back end sent; a drag's preview
    // only moves the cells.
    if (i > 0) parts.push(<Divider key={`d${i}`} path={path} at={i - 1} sizes={node.sizes} across={across} s={s} />);
    parts.push(
      <div key={`c${i}`} class="tile-cell" style={{ flex: `${sizes[i] ?? 0} 1 0` }}>
        <Tile node={child} path={[...path, i]} s={s} />
      </div>,
    );
  });
  return <div class={`tile-split ${across ? "across" : "down"}`}>{parts}</div>;
}

export function Stage(props: StageProps) {
  const [view, setView] = useState<ScreenView>(() => screenOf(props.task));
  const [preview, setPreview] = useState<{ path: string; sizes: number[] } | null>(null);
  const [dragging, setDragging] = useState(false);
  // Listening from the commit that mounts the stage: a task set aside hears
  // of its app as soon as the back end has moved it, before any paint.
  useLayoutEffect(() => {
    const mine = (payload: unknown): payload is Record<string, unknown> =>
      typeof payload === "object" && payload !== null && (payload as { task?: unknown }).task === props.task;
    const stopSplit = props.listen("agent://split", (payload) => {
      if (!mine(payload)) return;
      setView((old) => show(props.task, followSplit(old, payload)));
    });
    const stopRender = props.listen("agent://render", (payload) => {
      if (!mine(payload) || typeof payload.id !== "string") return;
      const app = typeof payload.app === "number" ? payload.app : null;
      setView((old) => show(props.task, { ...old, app: { id: payload.id as string, title: String(payload.title ?? ""), app } }));
    });
    // The page on screen was kept as a saved app: its storage follows the app.
    const stopSaved = props.listen("agent://saved", (payload) => {
      if (!mine(payload) || typeof payload.id !== "string" || typeof payload.app !== "number") return;
      const { id, app } = payload as { id: string; app: number };
      props.host.saved(props.task, id, app);
      setView((old) => (old.app?.id === id ? show(props.task, { ...old, app: { ...old.app, app } }) : old));
    });
    const stopFresh = props.listen("agent://fresh", (payload) => {
      if (!mine(payload)) return;
      setView((old) => show(props.task, freshScreen(old, payload.keep === true)));
    });
    redraws.set(props.task, () => setView(screenOf(props.task)));
    return () => {
      stopSplit();
      stopRender();
      stopSaved();
      stopFresh();
      redraws.delete(props.task);
    };
  }, [props.task]);

  if (view.tree === 0 && !view.app) return <div class="conversation">{props.children}</div>;
  const shared: Shared = { ...props, view, preview, setPreview, dragging, setDragging };
  return (
    <div class={`tiles${dragging ? " dragging" : ""}`}>
      <Tile node={view.tree} path={[]} s={shared} />
    </div>
  );
}

// The windows of a task's screen as tiles: each window's frame under its bar
// (grip, set-aside arrow, split right, split down, close), the borders between
// them that can be dragged or moved with the arrow keys, and the dashed box
// kept for the next window.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../lib/api";
import type { FrameHost } from "../lib/frame_host";
import { t } from "../lib/i18n";
import { movedBorder, nearestSide, type Pane, type ScreenView, type Side, type TileNode } from "./tiling";
import { toastError } from "../kit/command";
import { DRAG_TYPE, isPlaceholder, KEY_STEP, setAsideApp, takeApp, TASK_DRAG_TYPE } from "./screens";

import type { Listen } from "../lib/events";

export type { Listen };

export type StageProps = {
  task: number;
  host: FrameHost;
  commands: Api;
  listen: Listen;
  children: ComponentChildren; // what window 0 shows before any page
  // The app on screen's details and code, offered on window 0's bar.
  onAppDetails?: () => void;
  onAppCode?: () => void;
};

function FrameSlot({ host, task, window, pane }: { host: FrameHost; task: number; window: number; pane: Pane }) {
  const slot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const frame = host.open({ task, window, id: pane.id, title: pane.title, app: pane.app ?? null });
    slot.current?.appendChild(frame);
    return () => host.close(frame);
  }, [pane.id]);
  return <div class="pane-frame" ref={slot} />;
}

export type Shared = StageProps & {
  view: ScreenView;
  preview: { path: string; sizes: number[] } | null;
  setPreview: (p: { path: string; sizes: number[] } | null) => void;
  dragging: boolean;
  setDragging: (on: boolean) => void;
};

function WindowPane({ n, s }: { n: number; s: Shared }) {
  const pane = n === 0 ? s.view.app : s.view.windows[n];
  // The back end's stand-in page of an empty window, titled in English.
  const empty = !!pane && isPlaceholder(pane, n);
  const title = empty ? t("stage.window", { n }) : pane?.title || (n === 0 ? t("app.title") : t("stage.window", { n }));
  const add = (side: Side) => s.commands.add_window({ task: s.task, place: { beside: n, side } }).catch(toastError);
  const [target, setTarget] = useState<Side | null>(null);
  const [taking, setTaking] = useState(false);
  const hasApp = !!pane && !empty;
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
        s.commands.move_window({ task: s.task, window: from, place: { beside: n, side: sideAt(e) } }).catch(toastError);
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
        {n === 0 && hasApp && s.onAppDetails && (
          <button
            type="button"
            class="icon-button window-app-details"
            title={t("stage.app_details")}
            aria-label={t("stage.app_details")}
            onClick={s.onAppDetails}
          >
            <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
              <circle cx="8" cy="8" r="6.2" fill="none" stroke="currentColor" stroke-width="1.4" />
              <path d="M8 7.2v4M8 4.6v.1" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
            </svg>
          </button>
        )}
        {n === 0 && hasApp && s.onAppCode && (
          <button
            type="button"
            class="icon-button window-app-code"
            title={t("stage.app_code")}
            aria-label={t("stage.app_code")}
            onClick={s.onAppCode}
          >
            <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
              <path
                d="M5.5 4.5L2 8l3.5 3.5M10.5 4.5L14 8l-3.5 3.5"
                fill="none"
                stroke="currentColor"
                stroke-width="1.5"
                stroke-linecap="round"
                stroke-linejoin="round"
              />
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
        <button
          type="button"
          class="icon-button window-split-right"
          title={t("stage.split_right")}
          aria-label={t("stage.split_right")}
          onClick={() => add("right")}
        >
          ◫
        </button>
        <button
          type="button"
          class="icon-button window-split-down"
          title={t("stage.split_down")}
          aria-label={t("stage.split_down")}
          onClick={() => add("below")}
        >
          ⊟
        </button>
        {n > 0 && (
          <button
            type="button"
            class="icon-button window-close"
            title={t("stage.close")}
            aria-label={t("stage.close")}
            onClick={() => s.commands.close_in_window({ task: s.task, index: n }).catch(toastError)}
          >
            ×
          </button>
        )}
      </header>
      <div class="pane-body">
        {pane ? (
          <FrameSlot host={s.host} task={s.task} window={n} pane={pane} />
        ) : (
          <div class="pane-empty">{s.children}</div>
        )}
        {n > 0 && (!pane || empty) && (
          <p class="pane-hint" role="note">
            {t("stage.empty_window", { n })}
          </p>
        )}
        {n === 0 && empty && (
          <p class="pane-hint" role="note">
            {t("stage.empty_main")}
          </p>
        )}

        {pending && (
          <div class={`waiting-room ${pending.side}`} role="status">
            <span>{t("stage.waiting")}</span>
            <button
              type="button"
              class="button subtle waiting-cancel"
              onClick={() => s.commands.cancel_split({ task: s.task }).catch(toastError)}
            >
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

function Divider({
  path,
  at,
  sizes,
  across,
  s,
}: {
  path: number[];
  at: number;
  sizes: number[];
  across: boolean;
  s: Shared;
}) {
  const key = path.join(".");
  const send = (next: number[]) =>
    s.commands
      .resize_split({ task: s.task, path, sizes: next })
      .catch(toastError)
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

export function Tile({ node, path, s }: { node: TileNode; path: number[]; s: Shared }) {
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

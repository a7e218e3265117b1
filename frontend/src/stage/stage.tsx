// A task's screen: window 0 and the extra windows as frames, laid out by
// the split tree that "agent://split" carries. Each window has a small bar
// (grip, set-aside arrow, split right, split down, close); the borders
// between windows can be dragged or moved with the arrow keys; the room kept
// for the next window is a dashed box that can be given up. A task dragged
// out of the task list onto a window puts its app there.
import { useLayoutEffect, useState } from "preact/hooks";
import { followSplit, freshScreen, type ScreenView } from "./tiling";
import { Tile, type Shared, type StageProps } from "./stage_tiles";
import { show, screenOf, redraws } from "./screens";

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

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
import { listenTask } from "../lib/events";

export function Stage(props: StageProps) {
  const [view, setView] = useState<ScreenView>(() => screenOf(props.task));
  const [preview, setPreview] = useState<{ path: string; sizes: number[] } | null>(null);
  const [dragging, setDragging] = useState(false);
  // Listening from the commit that mounts the stage: a task set aside hears
  // of its app as soon as the back end has moved it, before any paint.
  useLayoutEffect(() => {
    const { task, listen } = props;
    const stopSplit = listenTask(
      "agent://split",
      task,
      (payload) => {
        setView((old) => show(task, followSplit(old, payload)));
      },
      listen,
    );
    const stopRender = listenTask(
      "agent://render",
      task,
      (payload) => {
        if (typeof payload.id !== "string") return;
        const app = typeof payload.app === "number" ? payload.app : null;
        setView((old) => show(task, { ...old, app: { id: payload.id, title: String(payload.title ?? ""), app } }));
      },
      listen,
    );
    // The page on screen was kept as a saved app: its storage follows the app.
    const stopSaved = listenTask(
      "agent://saved",
      task,
      (payload) => {
        if (typeof payload.id !== "string" || typeof payload.app !== "number") return;
        const { id, app } = payload;
        props.host.saved(task, id, app);
        setView((old) => (old.app?.id === id ? show(task, { ...old, app: { ...old.app, app } }) : old));
      },
      listen,
    );
    const stopFresh = listenTask(
      "agent://fresh",
      task,
      (payload) => {
        setView((old) => show(task, freshScreen(old, payload.keep === true)));
      },
      listen,
    );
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

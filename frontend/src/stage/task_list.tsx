// The task list: one tab per task with its name, a mark while its turn runs
// and a mark while a card of it waits for the person, a close button, and
// "+" for a new task. Tabs are picked with a click or the arrow keys; the
// window's own keys (Ctrl+N, Ctrl+Tab, Ctrl+1…9) are the main page's. A
// task in the background with an app can be dragged onto a window of the
// task in front, which takes its app.
import { useEffect, useState } from "preact/hooks";
import { conversation, onConversation, turnRunning } from "../answer/conversation_store";
import { frontTask, onTasks, openTasks, setFrontTask } from "../lib/front_task";
import { t } from "../lib/i18n";
import { isWaiting, onWaits } from "../lib/task_waits";
import { onPages, pageHost } from "./browser_frame";
import { onAnyScreen, TASK_DRAG_TYPE, taskApp } from "./screens";

// A page open names the task after its host; else the app on screen, else
// its first request.
export function taskName(task: number): string {
  const host = pageHost(task);
  if (host) return host;
  const app = taskApp(task)?.title;
  if (app) return app;
  const first = conversation(task).turns.find((turn) => turn.request)?.request;
  return first?.trim() || t("tasks.untitled");
}

type Props = { onNew: () => void; onClose: (task: number) => void };

export function TaskList({ onNew, onClose }: Props) {
  const [, redraw] = useState(0);
  useEffect(() => {
    const again = () => redraw((n) => n + 1);
    const stops = [onTasks(again), onConversation(again), onWaits(again), onAnyScreen(again), onPages(again)];
    return () => stops.forEach((stop) => stop());
  }, []);
  const tasks = openTasks();
  const front = frontTask();
  const focusTab = (task: number) =>
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`.task-tab[data-task="${task}"]`)?.focus());
  const onKeyDown = (e: KeyboardEvent) => {
    const at = tasks.indexOf(front);
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    const to = step
      ? tasks[(at + step + tasks.length) % tasks.length]
      : e.key === "Home"
        ? tasks[0]
        : e.key === "End"
          ? tasks.at(-1)
          : null;
    if (to === null || to === undefined) return;
    e.preventDefault();
    setFrontTask(to);
    focusTab(to);
  };
  return (
    <nav class="task-list" aria-label={t("tasks.list")}>
      <div class="task-tabs" role="tablist" aria-label={t("tasks.list")} onKeyDown={onKeyDown}>
        {tasks.map((task, i) => {
          const name = taskName(task);
          const busy = turnRunning(task);
          const waiting = isWaiting(task);
          const states = [busy ? t("tasks.busy") : "", waiting ? t("tasks.waiting") : ""].filter(Boolean);
          return (
            <div key={task} class={task === front ? "task-item front" : "task-item"}>
              <button
                type="button"
                role="tab"
                class="task-tab"
                data-task={task}
                aria-selected={task === front}
                tabIndex={task === front ? 0 : -1}
                title={i < 9 ? `${name} (Ctrl+${i + 1})` : name}
                aria-label={[name, ...states].join(", ")}
                onClick={() => setFrontTask(task)}
                draggable={task !== front && taskApp(task) !== null}
                onDragStart={(e) => {
                  e.dataTransfer?.setData(TASK_DRAG_TYPE, String(task));
                  document.body.classList.add("task-dragging");
                }}
                onDragEnd={() => document.body.classList.remove("task-dragging")}
              >
                {waiting ? (
                  <span class="task-mark task-waiting" aria-hidden="true">
                    !
                  </span>
                ) : busy ? (
                  <span class="task-mark task-busy" aria-hidden="true" />
                ) : null}
                <span class="task-name">{name}</span>
              </button>
              {tasks.length > 1 && (
                <button
                  type="button"
                  class="icon-button task-close"
                  data-task={task}
                  title={t("tasks.close", { name })}
                  aria-label={t("tasks.close", { name })}
                  onClick={() => onClose(task)}
                >
                  ×
                </button>
              )}
            </div>
          );
        })}
      </div>
      <button
        type="button"
        class="icon-button task-new"
        name="new_task"
        title={t("tasks.new")}
        aria-label={t("tasks.new")}
        onClick={onNew}
      >
        +
      </button>
    </nav>
  );
}

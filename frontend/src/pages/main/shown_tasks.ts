// A page loaded anew in a running program (its web process ended) draws the
// tasks the window had, as the back end kept them: the open tasks in their
// order with the one in front, each conversation with its running turn, each
// screen. Asked before the first frame and applied as soon as it answers,
// before any later event is heard: the back end answers on the thread that
// sends the events, so those heard before are in the answer and those heard
// after are not.
import { replayTurns } from "../../answer/answer_state";
import { restoreConversations } from "../../answer/conversation_store";
import type { Api, ShownTasks } from "../../lib/api";
import { frontTask, onTasks, openTasks, restoreTasks } from "../../lib/front_task";
import { show } from "../../stage/screens";

export function applyShownTasks(shown: ShownTasks): void {
  restoreConversations(new Map(shown.shown.map((entry) => [entry.task, replayTurns(entry.turns)])));
  for (const entry of shown.shown) show(entry.task, entry.screen);
  restoreTasks(shown.tasks, shown.front, shown.highest);
}

export async function restoreShownTasks(commands: Api): Promise<void> {
  let shown: ShownTasks;
  try {
    shown = await commands.shown_tasks({});
  } catch {
    return;
  }
  if (Array.isArray(shown?.tasks) && Array.isArray(shown.shown)) applyShownTasks(shown);
}

// From here on the back end hears of every change to the open tasks.
export function reportOpenTasks(commands: Api): void {
  onTasks(() => void commands.note_open_tasks({ tasks: [...openTasks()], front: frontTask() }).catch(() => undefined));
}

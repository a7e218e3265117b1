// Deleting the app on the screen of the task in front. The library keeps it
// in the trash: when a version is left, the back end shows it; when the
// whole app went, the screen clears here and a note offers to undo the
// delete for 15 seconds.
import { render } from "preact";
import { useEffect } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { DeleteOutcome } from "../../lib/history_api";
import { frontTask } from "../../lib/front_task";
import { t } from "../../lib/i18n";
import { host, toast } from "../../kit/host";
import { clearStage } from "../../stage/screens";
import { errorText } from "../../kit/command";

export const UNDO_NOTE_MS = 15_000;

function UndoNote({ text, onUndo, onClose }: { text: string; onUndo: () => void; onClose: () => void }) {
  useEffect(() => {
    const timer = setTimeout(onClose, UNDO_NOTE_MS);
    return () => clearTimeout(timer);
  }, []);
  return (
    <div class="undo-note" role="status">
      <span>{text}</span>
      <button type="button" class="button primary" name="undo_delete" onClick={onUndo}>
        {t("delete.undo")}
      </button>
      <button
        type="button"
        class="button subtle"
        name="dismiss_undo"
        aria-label={t("delete.dismiss")}
        onClick={onClose}
      >
        {"\u00d7"}
      </button>
    </div>
  );
}

function closeNote(): void {
  render(null, host("undo-host"));
}

function offerUndo(commands: Api, task: number, outcome: DeleteOutcome): void {
  const element = host("undo-host");
  render(null, element);
  const undo = async () => {
    closeNote();
    try {
      // The task shows the app again with the library's own "Restored.".
      await commands.undo_delete_app({ task, appId: outcome.app_id, versionId: outcome.version_id });
    } catch (failure) {
      toast(errorText(failure), { error: true });
    }
  };
  // A version gone leaves the app on screen at its version before: the note
  // says which one, since the app's name alone would read as all of it gone.
  const text =
    outcome.promoted === null
      ? t("delete.note", { title: outcome.title })
      : t("delete.promoted", { version: String(outcome.promoted) });
  render(<UndoNote text={text} onUndo={() => void undo()} onClose={closeNote} />, element);
}

export async function deleteCurrentApp(commands: Api): Promise<void> {
  const task = frontTask();
  try {
    const outcome = await commands.delete_current_app({ task });
    if (outcome.promoted === null) clearStage(task);
    offerUndo(commands, task, outcome);
  } catch (failure) {
    toast(errorText(failure), { error: true });
  }
}

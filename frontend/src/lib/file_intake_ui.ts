// The main window's ways to bring files into the stored files: dropping
// them anywhere on the window, and "Add files…", which picks them in the
// system's dialog. Both end in one line saying what became of them.
import type { Api, IntakeReport } from "./api";
import { dropSummaryLine, installFileDrop, type SendBytes } from "./file_drop";

let nextProgress = 1;

export function installMainWindowDrop(
  commands: Api,
  send: SendBytes,
  say: (line: string, failed: boolean) => void,
): () => void {
  return installFileDrop(document, {
    send,
    maxUploadMb: async () => (await commands.get_settings()).max_upload_mb,
    done: say,
  });
}

// Picks files and stores them at the top level; the progress of a long
// intake arrives as "files://progress" {id, done, total}.
export async function addFilesFromDialog(
  commands: Api,
  listen: (name: string, callback: (payload: unknown) => void) => () => void,
  say: (line: string, failed: boolean) => void,
): Promise<void> {
  const progress = `add-${nextProgress++}`;
  const stop = listen("files://progress", (payload) => {
    const p = payload as { id?: string; done?: number; total?: number };
    if (p.id === progress && p.total && p.total > 1) say(`${p.done}/${p.total}`, false);
  });
  try {
    const report: IntakeReport = await commands.vfiles_add({ progress });
    if (report.added + report.duplicates + report.failed.length > 0)
      say(dropSummaryLine(report), report.failed.length > 0);
  } catch (error) {
    say(String(error), true);
  } finally {
    stop();
  }
}

// The main window's ways to bring files into the stored files: dropping
// them anywhere on the window, and "Add files…", which picks them in the
// system's dialog. Both end in one line saying what became of them.
import type { Api, ImportReport, IntakeReport } from "./api";
import { dropSummaryLine, installFileDrop, type Listen, type SendBytes } from "./file_drop";
import { backendText } from "./backend_texts";

let nextProgress = 1;

export function installMainWindowDrop(
  commands: Api,
  send: SendBytes,
  say: (line: string, failed: boolean) => void,
  listen?: Listen,
): () => void {
  return installFolderDrop(
    document,
    commands,
    send,
    () => null,
    say,
    listen,
    (line) => say(line, false),
  );
}

// Files dropped on `target` (the explorer) go into the folder it shows; the
// window's own drop then leaves them alone.
export function installFolderDrop(
  target: HTMLElement | Document,
  commands: Api,
  send: SendBytes,
  folder: () => number | null,
  say: (line: string, failed: boolean) => void,
  listen?: Listen,
  progress?: (line: string) => void,
): () => void {
  return installFileDrop(target, {
    send,
    maxUploadMb: async () => (await commands.get_settings()).max_upload_mb,
    done: say,
    folder,
    listen,
    progress,
  });
}

// Picks files and stores them in `folder` (the top when null); the progress
// of a long intake arrives as "files://progress" {id, done, total}.
export async function addFilesFromDialog(
  commands: Api,
  listen: Listen,
  say: (line: string, failed: boolean) => void,
  folder: number | null = null,
): Promise<void> {
  const progress = `add-${nextProgress++}`;
  const stop = listen("files://progress", (payload) => {
    const p = payload as { id?: string; done?: number; total?: number };
    if (p.id === progress && p.total && p.total > 1) say(`${p.done}/${p.total}`, false);
  });
  try {
    const report: IntakeReport = await commands.vfiles_add({ folder, progress });
    if (report.added + report.duplicates + report.failed.length > 0)
      say(dropSummaryLine(report), report.failed.length > 0);
  } catch (error) {
    say(backendText(error), true);
  } finally {
    stop();
  }
}

// Picks a folder of the computer and copies it, with its subfolders, into
// `folder`; a cancelled dialog reports nothing.
export async function importFolderFromDialog(
  commands: Api,
  listen: Listen,
  say: (line: string, failed: boolean) => void,
  folder: number | null = null,
): Promise<void> {
  const progress = `import-${nextProgress++}`;
  const stop = listen("files://progress", (payload) => {
    const p = payload as { id?: string; done?: number; total?: number };
    if (p.id === progress && p.total) say(`${p.done}/${p.total}`, false);
  });
  try {
    const report: ImportReport | null = await commands.vfiles_import_folder({ folder, progress });
    if (report) say(dropSummaryLine(report), report.failed.length > 0);
  } finally {
    stop();
  }
}

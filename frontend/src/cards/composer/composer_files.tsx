// The composer's files: a menu of the 7 newest stored files (and the way to
// the explorer), the documents waiting to go with the next request, and
// the documents dropped on the message box, read as text.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AttachedDocument } from "../../lib/api";
import {
  attachDocument,
  attachedDocuments,
  detachDocument,
  isReadAsText,
  readDroppedDocument,
  watchDocuments,
} from "../../lib/attached_files";
import { backendText } from "../../lib/backend_texts";
import { client, commands, listen } from "../../lib/commands";
import { dropFiles, dropSummaryLine, isZipName } from "../../lib/file_drop";
import { toast } from "../../kit/host";
import { t } from "../../lib/i18n";
import type { VFile } from "../../lib/vfiles_api";
import { ClipIcon } from "../files/file_icons";
import { openFilesCard } from "../files/files_card";

const RECENT = 7;
const FAILED_EVENT = "doskel-attach-failed";

// The front end's own words for the codes of a reading.
function codeText(code: string): string {
  if (code === "too_large") return t("files.code_too_large");
  if (code === "empty") return t("files.code_empty");
  if (code === "unreadable") return t("files.code_unreadable");
  return backendText(code);
}

const isPicture = (file: VFile) => file.mime.startsWith("image/");
const isSheet = (file: VFile) => /\.(csv|xls|xlsx|xlsm)$/i.test(file.name);

export function ComposerFiles() {
  const [open, setOpen] = useState(false);
  const [recent, setRecent] = useState<VFile[] | null>(null);
  const [documents, setDocuments] = useState<AttachedDocument[]>(attachedDocuments());
  const [failed, setFailed] = useState<string[]>([]);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => watchDocuments(setDocuments), []);
  useEffect(() => {
    const noted = (e: Event) => setFailed((old) => [...old, (e as CustomEvent<string>).detail]);
    window.addEventListener(FAILED_EVENT, noted);
    return () => window.removeEventListener(FAILED_EVENT, noted);
  }, []);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  const show = async () => {
    setOpen(!open);
    if (open) return;
    try {
      setRecent(await commands.vfiles_list({ query: "", limit: RECENT }));
    } catch (failure) {
      setFailed([backendText(failure)]);
      setRecent([]);
    }
  };
  // A stored file put into the conversation: its text when it has one,
  // else a pointer to it.
  const pick = async (file: VFile) => {
    setOpen(false);
    // For the model, so in its own language whatever the interface speaks.
    const pointer = () =>
      attachDocument({
        name: file.name,
        text: `The stored file “${file.name}” (id ${file.id}) is in the user's files.`,
      });
    if (isPicture(file) || isSheet(file)) return pointer();
    try {
      const text = await commands.vfile_text({ id: file.id });
      if (typeof text === "string") attachDocument({ name: file.name, text });
      else pointer();
    } catch (failure) {
      setFailed((old) => [...old, `${file.name}: ${codeText(String(failure))}`]);
    }
  };

  return (
    <div class="composer-files" ref={menu}>
      {documents.length > 0 && (
        <ul class="attached-documents" aria-label={t("files.attached")}>
          {documents.map((d) => (
            <li key={d.name} class="attached-document">
              <span>{d.name}</span>
              <button
                type="button"
                class="icon-button"
                aria-label={t("files.detach", { name: d.name })}
                onClick={() => detachDocument(d.name)}
              >
                {"\u00d7"}
              </button>
            </li>
          ))}
        </ul>
      )}
      {failed.length > 0 && (
        <div class="attach-failures" role="alert">
          <ul>
            {failed.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
          <button type="button" class="button subtle" name="dismiss_failures" onClick={() => setFailed([])}>
            {t("files.dismiss")}
          </button>
        </div>
      )}
      <button
        type="button"
        class="icon-button composer-files-button"
        name="recent_files"
        aria-haspopup="menu"
        aria-expanded={open}
        title={t("files.recent")}
        aria-label={t("files.recent")}
        onClick={() => void show()}
      >
        <ClipIcon />
      </button>
      {open && (
        <div class="menu-popup composer-files-menu" role="menu">
          {recent === null ? null : recent.length === 0 ? (
            <p class="composer-files-empty">{t("files.empty")}</p>
          ) : (
            recent.map((file) => (
              <button
                key={file.id}
                type="button"
                role="menuitem"
                class="menu-item"
                data-file={file.id}
                onClick={() => void pick(file)}
              >
                {file.name}
              </button>
            ))
          )}
          <button
            type="button"
            role="menuitem"
            class="menu-item"
            name="all_files"
            onClick={() => {
              setOpen(false);
              openFilesCard(commands);
            }}
          >
            {t("files.all")}
          </button>
        </div>
      )}
    </div>
  );
}

// Documents dropped on the message box: read as text and attached, or
// stored when they hold none; what cannot be read is listed by the menu.
// A ZIP archive is unpacked into the stored files, as on the window.
export async function dropDocuments(files: File[]): Promise<void> {
  const report = (line: string) => window.dispatchEvent(new CustomEvent(FAILED_EVENT, { detail: line }));
  const archives = files.filter((file) => isZipName(file.name));
  if (archives.length > 0) {
    const summary = await dropFiles(archives, {
      send: (bytes, headers, command = "vfile_drop") => client.callBytes(command, bytes, headers),
      maxUploadMb: 0,
      listen,
      progress: (line) => toast(line),
    });
    toast(dropSummaryLine(summary), { error: summary.failed.length > 0 });
  }
  for (const file of files.filter(isReadAsText)) {
    const read = await readDroppedDocument(file, {
      extract: (bytes, name) => client.callBytes("extract_text", bytes, { "x-name": encodeURIComponent(name) }),
      store: (bytes, name, modified) =>
        client.callBytes("vfile_drop", bytes, { "x-name": encodeURIComponent(name), "x-modified": String(modified) }),
    });
    if ("text" in read) attachDocument({ name: file.name, text: read.text });
    else if ("code" in read) report(`${file.name}: ${codeText(read.code)}`);
  }
}

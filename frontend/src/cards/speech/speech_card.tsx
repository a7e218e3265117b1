// The Speech card ("/speech", Tools "Speech…"): the listening models and the
// voices side by side with their state, downloads with their progress and
// Cancel, the one in use, deleting, the system's voices, and adding a model
// from a link or a file. Downloads run outside the card's busy state, so the
// card stays usable while they run and they go on after it closes.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { listen } from "../../lib/events";
import { t } from "../../lib/i18n";
import type { SpeechKindArg, SpeechRow, SpeechView } from "../../lib/speech_api";
import { Card, ErrorLine } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { askChoice } from "../../kit/question";
import { closeCard, showCard, toast } from "../../kit/host";
import { useCommand } from "../../kit/command";
import {
  CANCELLED,
  downloadLabel,
  failureText,
  speechAbout,
  speechDetail,
  speechErrorWords,
  speechSize,
} from "./speech_words";

// Bytes so far and the total (null while not given), per downloading id.
type Progress = Record<string, { done: number; total: number | null }>;
type Asking = { heading: string; confirm: string; run: () => void };

const BIG_DOWNLOAD = 104857600;

function ProgressBar({ name, done, total }: { name: string; done: number; total: number | null }) {
  const pct = total ? Math.min(100, Math.round((done * 100) / total)) : null;
  return (
    <span class="speech-progress">
      <progress
        max={100}
        value={pct ?? undefined}
        aria-label={name}
        aria-valuetext={pct === null ? speechSize(done) : `${pct}%`}
      />
      <span class="speech-progress-text">{pct === null ? speechSize(done) : `${pct}%`}</span>
    </span>
  );
}

type RowActions = {
  progress: Progress;
  use: (row: SpeechRow) => void;
  download: (row: SpeechRow) => void;
  cancel: (row: SpeechRow) => void;
  remove: (row: SpeechRow) => void;
};

function Row({ row, actions }: { row: SpeechRow; actions: RowActions }) {
  const about = speechAbout(row);
  const detail = speechDetail(row);
  const running = actions.progress[row.id];
  const full = running?.total ? running.done >= running.total : false;
  return (
    <li class={row.current ? "speech-row current" : "speech-row"} data-id={row.id}>
      <div class="speech-row-text">
        <span class="speech-name">{row.name}</span>
        {about && <span class="speech-about">{about}</span>}
        {detail && <span class="speech-detail">{detail}</span>}
      </div>
      <div class="speech-row-actions">
        {running ? (
          <>
            <ProgressBar name={row.name} done={running.done} total={running.total} />
            <button
              type="button"
              class="button"
              name="speech_cancel"
              disabled={full}
              onClick={() => actions.cancel(row)}
            >
              {t("sp.cancel")}
            </button>
          </>
        ) : (
          <>
            {row.current ? (
              <span class="speech-badge">{t("sp.in_use")}</span>
            ) : (
              row.installed && (
                <button type="button" class="button primary" name="speech_use" onClick={() => actions.use(row)}>
                  {t("sp.use")}
                </button>
              )
            )}
            {!row.installed && row.url && (
              <button type="button" class="button" name="speech_download" onClick={() => actions.download(row)}>
                {downloadLabel(row)}
              </button>
            )}
            {(row.added || row.installed || row.partial > 0) && (
              <button
                type="button"
                class="button subtle"
                name={row.added ? "speech_remove" : "speech_delete"}
                onClick={() => actions.remove(row)}
              >
                {t(row.added ? "sp.remove" : "common.delete")}
              </button>
            )}
          </>
        )}
      </div>
    </li>
  );
}

function AddForm({
  kind,
  first,
  onLink,
  onFile,
}: {
  kind: SpeechKindArg;
  first?: boolean;
  onLink: (kind: SpeechKindArg, url: string) => Promise<boolean>;
  onFile: (kind: SpeechKindArg) => Promise<void>;
}) {
  const field = useRef<HTMLInputElement>(null);
  const [link, setLink] = useState("");
  const [picking, setPicking] = useState(false);
  const addLink = async () => {
    const text = link.trim();
    if (!text) return field.current?.focus();
    if (await onLink(kind, text)) setLink("");
  };
  const addFile = async () => {
    setPicking(true);
    try {
      await onFile(kind);
    } finally {
      setPicking(false);
    }
  };
  return (
    <div class="speech-add" data-kind={kind} role="group">
      <input
        ref={field}
        data-autofocus={first || undefined}
        type="url"
        name="speech_link"
        value={link}
        disabled={picking}
        placeholder={t(kind === "listen" ? "sp.link_listen" : "sp.link_speak")}
        aria-label={t(kind === "listen" ? "sp.link_listen" : "sp.link_speak")}
        onInput={(event) => setLink((event.currentTarget as HTMLInputElement).value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter") return;
          event.preventDefault();
          void addLink();
        }}
      />
      <button type="button" class="button" name="speech_add_link" disabled={picking} onClick={() => void addLink()}>
        {t("sp.add_link")}
      </button>
      <button type="button" class="button" name="speech_add_file" disabled={picking} onClick={() => void addFile()}>
        {t("sp.add_file")}
      </button>
    </div>
  );
}

function SpeechCard({ commands, first, onClose }: { commands: Api; first: SpeechView; onClose: () => void }) {
  const [view, setView] = useState(first);
  const [progress, setProgress] = useState<Progress>(() =>
    Object.fromEntries(first.downloading.map((id) => [id, { done: 0, total: null }])),
  );
  const [asking, setAsking] = useState<Asking | null>(null);
  const { busy, error, setError, run } = useCommand();
  const showError = (failure: unknown) => setError(speechErrorWords(failure));

  const reload = async () => {
    try {
      setView(await commands.speech_list());
    } catch {
      // The card keeps the view it has.
    }
  };
  useEffect(() => {
    const stopProgress = listen("speech://progress", ({ id, done, total }) =>
      setProgress((all) => ({ ...all, [id]: { done, total: total || null } })),
    );
    const stopFinished = listen("speech://finished", ({ id }) => {
      setProgress(({ [id]: _, ...rest }) => rest);
      void reload();
    });
    return () => {
      stopProgress();
      stopFinished();
    };
  }, []);

  // Each action clears the error line; a refusal goes there in the card's words.
  const act = (work: () => Promise<void>) =>
    run(async () => {
      setError("");
      try {
        await work();
      } catch (failure) {
        showError(failure);
      }
    });

  const startDownload = async (row: SpeechRow) => {
    setError("");
    setProgress((all) => ({ ...all, [row.id]: all[row.id] ?? { done: row.partial, total: row.size || null } }));
    try {
      setView(await commands.speech_download({ id: row.id }));
      toast(t("sp.downloaded", { name: row.name }));
    } catch (failure) {
      if (failureText(failure) !== CANCELLED) {
        showError(failure);
        toast(t("sp.download_failed", { name: row.name }), { error: true });
      }
      await reload();
    } finally {
      setProgress(({ [row.id]: _, ...rest }) => rest);
    }
  };
  const download = async (row: SpeechRow) => {
    if (row.size > 0 && row.size - row.partial > BIG_DOWNLOAD) {
      const heading = t("sp.big_confirm", { name: row.name, size: speechSize(row.size) });
      const chosen = await askChoice(heading, undefined, [{ id: "download", label: t("sp.download"), focus: true }]);
      if (chosen !== "download") return;
    }
    await startDownload(row);
  };

  const isVoice = (row: SpeechRow) => view.voices.some((voice) => voice.id === row.id);
  const actions: RowActions = {
    progress,
    use: (row) =>
      void act(async () => {
        setView(await commands.speech_use({ id: row.id }));
        toast(t(isVoice(row) ? "sp.now_speaking" : "sp.now_using", { name: row.name }));
      }),
    download: (row) => void download(row),
    cancel: (row) => void commands.speech_cancel({ id: row.id }).catch(showError),
    remove: (row) =>
      setAsking({
        heading: t(row.added ? "sp.remove_confirm" : "sp.delete_confirm", { name: row.name }),
        confirm: t(row.added ? "sp.remove" : "common.delete"),
        run: () => void act(async () => setView(await commands.speech_delete({ id: row.id }))),
      }),
  };

  const addLink = async (kind: SpeechKindArg, url: string) => {
    setError("");
    try {
      const [next, id] = await commands.speech_add_link({ kind, url });
      setView(next);
      const row = [...next.models, ...next.voices].find((item) => item.id === id);
      if (row && !row.installed && !progress[id] && !next.downloading.includes(id)) void download(row);
      return true;
    } catch (failure) {
      showError(failure);
      return false;
    }
  };
  const addFile = async (kind: SpeechKindArg) => {
    setError("");
    try {
      const answer = await commands.speech_add_file({ kind });
      if (!answer) return;
      const [next, id] = answer;
      setView(next);
      const row = [...next.models, ...next.voices].find((item) => item.id === id);
      if (row) toast(t("sp.added", { name: row.name }));
    } catch (failure) {
      showError(failure);
    }
  };

  const systemInUse = !view.voices.some((voice) => voice.current);
  return (
    <Card
      title={t("sp.heading")}
      class="speech-card"
      onClose={onClose}
      busy={busy}
      actions={
        <button type="button" class="button" name="speech_close" onClick={onClose}>
          {t("common.close")}
        </button>
      }
    >
      <div class="speech-columns">
        <section class="speech-column" aria-labelledby="speech-listening">
          <h3 id="speech-listening">{t("sp.listening")}</h3>
          <p class="speech-sub">{t("sp.sub")}</p>
          <ul class="speech-rows">
            {view.models.map((row) => (
              <Row key={row.id} row={row} actions={actions} />
            ))}
          </ul>
          <AddForm kind="listen" first onLink={addLink} onFile={addFile} />
        </section>
        <section class="speech-column" aria-labelledby="speech-speaking">
          <h3 id="speech-speaking">{t("sp.speaking")}</h3>
          <p class="speech-sub">{t("sp.speak_sub")}</p>
          <ul class="speech-rows">
            <li class={systemInUse ? "speech-row current" : "speech-row"} data-id="system">
              <div class="speech-row-text">
                <span class="speech-name">{t("sp.system")}</span>
                <span class="speech-about">{t("sp.system_about")}</span>
              </div>
              <div class="speech-row-actions">
                {systemInUse ? (
                  <span class="speech-badge">{t("sp.in_use")}</span>
                ) : (
                  <button
                    type="button"
                    class="button primary"
                    name="speech_use"
                    onClick={() => void act(async () => setView(await commands.speech_use_system_voices()))}
                  >
                    {t("sp.use")}
                  </button>
                )}
              </div>
            </li>
            {view.voices.map((row) => (
              <Row key={row.id} row={row} actions={actions} />
            ))}
          </ul>
          <AddForm kind="speak" onLink={addLink} onFile={addFile} />
        </section>
      </div>
      <ErrorLine text={error} />
      <p class="speech-disk">
        {view.disk_used > 0 ? t("sp.disk", { size: speechSize(view.disk_used) }) : t("sp.disk_none")}
      </p>
      <p class="speech-note">{t("sp.note")}</p>
      {asking && (
        <ConfirmDialog
          heading={asking.heading}
          confirm={asking.confirm}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            asking.run();
          }}
        />
      )}
    </Card>
  );
}

export async function openSpeechCard(commands: Api): Promise<void> {
  try {
    const view = await commands.speech_list();
    showCard(<SpeechCard commands={commands} first={view} onClose={closeCard} />);
  } catch (failure) {
    toast(speechErrorWords(failure), { error: true });
  }
}

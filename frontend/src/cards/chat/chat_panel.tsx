// The "Ask a question" panel: a small chat about the app on screen, the
// system or anything else, kept in the library. One question waits at a
// time; while it waits, deleting and starting a new chat are disabled, since
// saving its answer would bring a removed question back. The list lives in
// this module, so a question sent before the panel was closed is still
// shown, and answered, when it opens again.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Api, ScreenRecord } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Markdown } from "../../lib/markdown";
import { Card } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard } from "../../kit/host";
import { isOpen } from "../../kit/modal";
import { errorText, toastError } from "../../kit/command";

type Entry = { key: number; question: string; answer: string; state: "done" | "waiting" | "failed" };

type Chat = { entries: Entry[]; picked: number | null }; // oldest first; picked is an entry key

let chat: Chat = { entries: [], picked: null };
let nextKey = 1;
const watchers = new Set<() => void>();

function update(change: (old: Chat) => Chat) {
  chat = change(chat);
  for (const watcher of watchers) watcher();
}

const waiting = () => chat.entries.some((entry) => entry.state === "waiting");

export type ChatContext = {
  commands: Api;
  task: () => number;
  screen: () => { record: ScreenRecord | null; title: string };
  language: () => string | null;
};

export function openChatPanel(context: ChatContext): void {
  if (!waiting()) {
    context.commands
      .chat_load()
      .then((turns) => {
        // A question sent while the list was loading keeps its place.
        if (waiting()) return;
        const entries = turns.map((turn): Entry => ({ key: nextKey++, ...turn, state: "done" }));
        update(() => ({ entries, picked: entries.at(-1)?.key ?? null }));
      })
      .catch(toastError);
  }
  showCard(<ChatPanel context={context} onClose={closeCard} />);
}

// The speech-bubble button beside the message box; it does nothing while
// another card or dialog is open.
export function openChatPanelFromButton(context: ChatContext): void {
  if (isOpen()) return;
  openChatPanel(context);
}

function useChat(): Chat {
  const [, redraw] = useState(0);
  const drawn = chat;
  // Subscribed in the commit that shows the panel; a change that came
  // between drawing and subscribing (the list loading) is drawn at once.
  useLayoutEffect(() => {
    const watcher = () => redraw((n) => n + 1);
    watchers.add(watcher);
    if (chat !== drawn) watcher();
    return () => void watchers.delete(watcher);
  }, []);
  return chat;
}

function ChatPanel({ context, onClose }: { context: ChatContext; onClose: () => void }) {
  const { entries, picked } = useChat();
  const box = useRef<HTMLTextAreaElement>(null);
  const [deleting, setDeleting] = useState<Entry | null>(null);
  const busy = waiting();
  const shown = entries.find((entry) => entry.key === picked) ?? null;
  const { title } = context.screen();

  const ask = () => {
    const element = box.current;
    if (!element) return;
    const question = element.value.trim();
    if (!question || waiting()) return;
    const key = nextKey++;
    update((old) => ({ entries: [...old.entries, { key, question, answer: "", state: "waiting" }], picked: key }));
    element.value = "";
    const settle = (answer: string, state: Entry["state"]) =>
      update((old) => ({
        ...old,
        entries: old.entries.map((entry) => (entry.key === key ? { ...entry, answer, state } : entry)),
      }));
    context.commands
      .chat_ask({ task: context.task(), screen: context.screen().record, question, language: context.language() })
      .then((answer) => settle(answer, "done"))
      .catch((failure) => settle(errorText(failure), "failed"));
  };

  const remove = async (entry: Entry) => {
    setDeleting(null);
    try {
      // A failed question was never saved: it only leaves this list.
      if (entry.state === "done")
        await context.commands.chat_delete({ question: entry.question, answer: entry.answer });
      update((old) => {
        const rest = old.entries.filter((one) => one.key !== entry.key);
        return { entries: rest, picked: old.picked === entry.key ? (rest.at(-1)?.key ?? null) : old.picked };
      });
    } catch (failure) {
      toastError(failure);
    }
  };

  const clear = async () => {
    if (waiting()) return;
    try {
      await context.commands.chat_clear();
      update(() => ({ entries: [], picked: null }));
    } catch (failure) {
      toastError(failure);
    }
  };

  return (
    <Card title={t("chat.title")} class="chat-card" onClose={onClose}>
      <div class="chat-top">
        <p class="chat-about">{title ? t("chat.about_app", { title }) : t("chat.about_nothing")}</p>
        <button type="button" class="button subtle chat-new" disabled={busy} onClick={() => void clear()}>
          {t("chat.new")}
        </button>
      </div>
      <div class="chat-columns">
        <nav class="chat-list" aria-label={t("chat.questions")}>
          {entries.length === 0 ? (
            <p class="chat-empty">{t("chat.empty")}</p>
          ) : (
            <ul>
              {[...entries].reverse().map((entry) => (
                <li key={entry.key} class={entry.key === picked ? "chat-item picked" : "chat-item"}>
                  <button
                    type="button"
                    class="chat-pick"
                    aria-current={entry.key === picked ? "true" : undefined}
                    onClick={() => update((old) => ({ ...old, picked: entry.key }))}
                  >
                    {entry.question}
                  </button>
                  <button
                    type="button"
                    class="icon-button chat-delete"
                    title={t("chat.delete")}
                    aria-label={t("chat.delete")}
                    disabled={busy}
                    onClick={() => setDeleting(entry)}
                  >
                    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
                      <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
                    </svg>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </nav>
        <section class="chat-answer" aria-live="polite">
          {shown && (
            <>
              <p class="chat-question">{shown.question}</p>
              {shown.state === "waiting" && <p class="chat-thinking">{t("chat.thinking")}</p>}
              {shown.state === "failed" && (
                <p class="card-error" role="alert">
                  {shown.answer}
                </p>
              )}
              {shown.state === "done" && <Markdown text={shown.answer} />}
            </>
          )}
        </section>
      </div>
      <form
        class="chat-form"
        onSubmit={(e) => {
          e.preventDefault();
          ask();
        }}
      >
        <textarea
          ref={box}
          name="question"
          rows={2}
          data-autofocus
          aria-label={t("chat.placeholder")}
          placeholder={t("chat.placeholder")}
          onKeyDown={(e) => {
            // Enter asks; Shift+Enter starts a new line.
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              ask();
            }
          }}
        />
        <button type="submit" class="button primary" disabled={busy}>
          {t("chat.ask")}
        </button>
      </form>
      {deleting && (
        <ConfirmDialog
          heading={t("chat.delete_heading")}
          confirm={t("chat.delete_confirm")}
          onConfirm={() => void remove(deleting)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </Card>
  );
}

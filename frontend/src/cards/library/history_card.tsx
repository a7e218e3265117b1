// The request history: the threads of earlier requests, newest first, each
// a first request and its follow-ups with what answering them took. A
// request is copied, put back into the message box, or deleted, alone or
// with its whole thread.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { PromptCost, PromptThread } from "../../lib/history_api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard, toast } from "../../kit/host";
import { formatSeconds } from "./history_format";
import { putInMessageBox } from "../composer/request_suggest";
import { errorText, useCommand } from "../../kit/command";

type Asking = { text: string; thread: boolean } | null;

function Cost({ cost }: { cost?: PromptCost }) {
  if (!cost) return null;
  const parts = [t("history.cost", { seconds: formatSeconds(cost.ms), tokens: cost.tokens.toLocaleString("en") })];
  if (cost.model) parts.push(cost.model);
  return <span class="history-cost">{parts.join(" \u00b7 ")}</span>;
}

function Request(props: {
  text: string;
  cost?: PromptCost;
  onUse: () => void;
  onDelete: () => void;
  children?: preact.ComponentChildren;
}) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.text);
      toast(t("history.copied"));
    } catch (failure) {
      toast(errorText(failure), { error: true });
    }
  };
  return (
    <div class="history-request">
      <div class="history-text">
        <span class="history-words">{props.text}</span>
        <Cost cost={props.cost} />
      </div>
      <div class="history-buttons">
        <button type="button" class="button subtle" name="history_copy" onClick={() => void copy()}>
          {t("history.copy")}
        </button>
        <button type="button" class="button subtle" name="history_use" onClick={props.onUse}>
          {t("history.use")}
        </button>
        <button type="button" class="button subtle" name="history_delete" onClick={props.onDelete}>
          {t("history.delete")}
        </button>
        {props.children}
      </div>
    </div>
  );
}

function HistoryCard({ commands, first, onClose }: { commands: Api; first: PromptThread[]; onClose: () => void }) {
  const [threads, setThreads] = useState(first);
  const [asking, setAsking] = useState<Asking>(null);
  const { busy, error, setError, fail, run } = useCommand();

  const use = (text: string) => {
    onClose();
    putInMessageBox(text);
  };
  const remove = (chosen: { text: string; thread: boolean }) =>
    run(async () => {
      try {
        setError("");
        const n = await commands.delete_prompt(chosen);
        setThreads(await commands.get_prompt_threads());
        toast(t("history.deleted", { n }));
      } catch (failure) {
        fail(failure);
      }
    });

  return (
    <Card title={t("history.heading")} class="history-card" onClose={onClose} busy={busy}>
      <ErrorLine text={error} />
      {threads.length === 0 ? (
        <p class="history-empty">{t("history.empty")}</p>
      ) : (
        <ul class="history-list">
          {threads.map((thread, i) => (
            <li key={`${i}:${thread.text}`} class="history-thread">
              <Request
                text={thread.text}
                cost={thread.costs[thread.text]}
                onUse={() => use(thread.text)}
                onDelete={() => setAsking({ text: thread.text, thread: false })}
              >
                {thread.follow_ups.length > 0 && (
                  <button
                    type="button"
                    class="button subtle"
                    name="history_delete_thread"
                    onClick={() => setAsking({ text: thread.text, thread: true })}
                  >
                    {t("history.delete_thread")}
                  </button>
                )}
              </Request>
              {thread.follow_ups.length > 0 && (
                <ul class="history-follow-ups" aria-label={t("history.follow_ups")}>
                  {thread.follow_ups.map((text, j) => (
                    <li key={`${j}:${text}`}>
                      <Request
                        text={text}
                        cost={thread.costs[text]}
                        onUse={() => use(text)}
                        onDelete={() => setAsking({ text, thread: false })}
                      />
                    </li>
                  ))}
                </ul>
              )}
            </li>
          ))}
        </ul>
      )}
      {asking && (
        <ConfirmDialog
          heading={t(asking.thread ? "history.delete_thread_heading" : "history.delete_heading", { text: asking.text })}
          confirm={t(asking.thread ? "history.delete_thread" : "history.delete")}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const chosen = asking;
            setAsking(null);
            void remove(chosen);
          }}
        />
      )}
    </Card>
  );
}

export async function openHistoryCard(commands: Api): Promise<void> {
  try {
    const threads = await commands.get_prompt_threads();
    showCard(<HistoryCard commands={commands} first={threads} onClose={closeCard} />);
  } catch (failure) {
    toast(errorText(failure), { error: true });
  }
}

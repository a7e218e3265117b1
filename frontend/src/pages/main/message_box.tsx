// The message box of the main window with what sends its requests: the
// typed line read as a request or a typed command, the earlier requests and
// the command list it offers and the coach's row under it. Its parts and the
// status line under it are drawn by files of their own beside this one.
import { useEffect, useRef, useState } from "preact/hooks";
import { conversation, onConversation, sendTurn, turnRunning, turnState } from "../../answer/conversation_store";
import { CoachRow, CoachStrip, useCoach } from "../../coach/coach";
import { ComposerFiles, dropDocuments } from "../../cards/composer/composer_files";
import { takeDocuments } from "../../lib/attached_files";
import { useRequestHistory } from "../../cards/composer/request_suggest";
import { commands, listen } from "../../lib/commands";
import { t } from "../../lib/i18n";
import { pendingWidgetErrors, requestArgs } from "../../lib/request";
import { frontTask, onTasks } from "../../lib/front_task";
import { noteRequest } from "../../lib/request_history";
import { onPromptUse } from "../../prompts/prompts_button";
import { runTypedCommand } from "../../settings/typed_commands";
import {
  closestCommands,
  COMMAND_WORD,
  firstWord,
  isKnownCommand,
  suggestionsFor,
  TYPED_COMMANDS,
} from "../../settings/command_words";
import { flagCommandOf, readRequestLine, type RequestFlags } from "../../lib/request_flags";
import { interfaceLanguage } from "../../lib/status";
import { promptsOfTask } from "../../prompts/app_prompts";
import { errorText } from "../../kit/command";
import { stopTurn } from "./task_actions";
import { useBoxSize } from "./box_size";
import { ChatButton } from "./chat_button";
import { RatingBar } from "./rating_bar";
import { ShareButton } from "./share_button";
import { CommandList, NoSavedApps } from "./command_list";
import { ComposerError } from "./composer_error";

// The end-to-end tests hear of every request the box delivers.
function noteDelivered(text: string) {
  window.doskelSent?.push(text);
}
// Every request of this window, typed or answered by the app in front,
// goes out with the errors gathered so far (forgotten once it was taken)
// and shows in the conversation column as `shown`; answers its entry.
export async function sendRequest(shown: string, request: string | RequestFlags): Promise<number> {
  const pending = pendingWidgetErrors();
  const args = requestArgs(request, pending.errors, interfaceLanguage());
  args.documents = takeDocuments();
  window.doskelSentArgs?.push(args);
  // Noted before the call: the turn's page may come before its answer.
  const unsent = promptsOfTask(args.task).sent(args.text);
  try {
    const id = await sendTurn(commands, shown, args);
    pending.forget();
    return id;
  } catch (e) {
    unsent();
    throw e;
  }
}

// The last request the conversation sent, for a bare "/rebuild".
function lastRequest(): string | null {
  const sent = conversation().turns.filter((turn) => turn.sent !== null);
  return sent.at(-1)?.sent ?? null;
}

// The saved apps' titles, read when "/like-app " asks for them.
async function savedTitles(): Promise<string[]> {
  try {
    return (await commands.list_apps()).map((app) => app.title);
  } catch {
    return [];
  }
}

export function MessageBox() {
  const box = useRef<HTMLTextAreaElement>(null);
  const [line, setLine] = useState("");
  const [error, setError] = useState("");
  const [closest, setClosest] = useState<string[]>([]);
  const [running, setRunning] = useState(turnRunning());
  // The command list: the entry picked with the arrows, and whether the
  // person closed it for the text in the box.
  const [selected, setSelected] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  const [titles, setTitles] = useState<string[] | null>(null);
  const fit = useBoxSize(box);
  const put = (text: string) => {
    const element = box.current;
    if (!element) return;
    element.value = text;
    setLine(text);
    setDismissed(false);
    setSelected(0);
    fit();
    element.focus();
    element.setSelectionRange(text.length, text.length);
  };
  // A prompt taken from the prompts panel: into the box, caret at its end.
  useEffect(() => onPromptUse(put), []);
  // Each task keeps what was typed for it.
  useEffect(() => {
    const typed = new Map<number, string>();
    let was = frontTask();
    return onTasks(() => {
      const now = frontTask();
      if (now === was) return;
      typed.set(was, box.current?.value ?? "");
      was = now;
      setError("");
      setClosest([]);
      // The focus may be inside a page of the task that just went to the
      // background (its keys switched tasks) while this page still counts
      // the box as its focused element: focusing the box alone would then
      // change nothing, and the keys typed next would go to the hidden page.
      window.focus();
      put(typed.get(now) ?? "");
      typed.delete(now);
    });
  }, []);
  // A request the provider refused goes back into the box, unless the person
  // has typed something else there meanwhile.
  useEffect(() => {
    const states = new Map<number, string>();
    return onConversation(() => {
      setRunning(turnRunning());
      for (const turn of conversation().turns) {
        const before = states.get(turn.id);
        states.set(turn.id, turn.state);
        const value = box.current?.value;
        if (turn.state === "error" && before === "running" && turn.request && (value === "" || value === turn.request))
          put(turn.request);
      }
    });
  }, []);
  // Saved apps are read once "/like-app " is typed, and again next time.
  const likeApps = /^\/like-app\s/.test(line);
  useEffect(() => {
    if (!likeApps) setTitles(null);
    else if (titles === null) void savedTitles().then(setTitles);
  }, [likeApps]);
  const suggestions = dismissed ? [] : suggestionsFor(line, titles ?? []);
  const pick = Math.min(selected, Math.max(0, suggestions.length - 1));
  const complete = (index: number) => put(suggestions[index].completion);
  const history = useRequestHistory(commands, box, line, put, suggestions.length > 0 || likeApps);
  // The entry picked with the arrows stays in sight in a long list.
  useEffect(() => document.getElementById(`command-list-${pick}`)?.scrollIntoView({ block: "nearest" }), [pick]);

  // A typed line goes out with the flags of its typed form; the box empties
  // once the request was taken, unless the person typed on.
  const send = async (typed: string) => {
    const read = readRequestLine(typed, lastRequest(), /^\s*\/like-app\s/.test(typed) ? await savedTitles() : []);
    if (!read.ok) {
      const known = TYPED_COMMANDS.find((c) => c.name === `/${read.usage.replace("_", "-")}`);
      setError(t("command.usage_line", { form: known ? `${known.name} ${known.form}` : typed }));
      return;
    }
    try {
      const id = await sendRequest(typed.trim(), read.flags);
      noteRequest(read.flags.text);
      // A turn refused at once (no login) may have failed before the call
      // answered: its request stays in the box.
      const element = box.current;
      if (element && element.value === typed && turnState(id) !== "error") put("");
    } catch (e) {
      setError(errorText(e));
    }
  };
  const coach = useCoach({
    box,
    commands,
    deliver: (text) => {
      noteDelivered(text);
      void send(text);
    },
    boxChanged: () => {
      fit();
      setLine(box.current?.value ?? "");
    },
  });
  const submit = () => {
    const element = box.current!;
    const typed = element.value;
    setError("");
    setClosest([]);
    if (runTypedCommand(typed, commands, listen)) {
      coach.close();
      put("");
      return;
    }
    const word = firstWord(typed);
    if (COMMAND_WORD.test(word) && !isKnownCommand(word)) {
      // Not sent: a mistyped command would reach the model as a request.
      setError(t("command.unknown", { name: word }));
      setClosest(closestCommands(word));
      return;
    }
    if (flagCommandOf(typed) || /\s\/w$/.test(typed.trim())) {
      coach.close();
      noteDelivered(typed);
      void send(typed);
      return;
    }
    void coach.send();
  };
  const strip = coach.strip();
  const listId = "command-list";
  return (
    <>
      {strip?.mode === "ask" && <CoachStrip coach={coach} />}
      <div class="composer-wrap">
        {suggestions.length > 0 && (
          <CommandList listId={listId} suggestions={suggestions} pick={pick} likeApps={likeApps} complete={complete} />
        )}
        {history.list}
        {likeApps && titles !== null && titles.length === 0 && !dismissed && <NoSavedApps />}
        <form
          class="composer"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
          onDragOver={(e) => {
            if (e.dataTransfer?.types.includes("Files")) e.preventDefault();
          }}
          onDrop={(e) => {
            const dropped = [...(e.dataTransfer?.files ?? [])];
            if (dropped.length === 0) return;
            e.preventDefault();
            void dropDocuments(dropped);
          }}
        >
          <textarea
            ref={box}
            name="line"
            rows={1}
            autocomplete="off"
            spellcheck={false}
            aria-label={t("line.placeholder")}
            aria-describedby={error ? "composer-error" : undefined}
            aria-controls={suggestions.length ? listId : undefined}
            aria-activedescendant={suggestions.length ? `${listId}-${pick}` : undefined}
            placeholder={t("line.placeholder")}
            onInput={() => {
              fit();
              setLine(box.current?.value ?? "");
              setDismissed(false);
              setSelected(0);
              coach.typed();
            }}
            onKeyDown={(e) => {
              const listed = suggestions.length > 0;
              const value = box.current?.value ?? "";
              if (!listed && history.onKey(e)) return;
              // Tab completes from the list; Enter completes too, and sends
              // once the line is the command itself. Shift+Enter starts a new
              // line; Esc closes the list or the coach's strip (else it stops
              // the running request, which the window's own keys do).
              if (listed && e.key === "Tab" && !e.shiftKey) {
                e.preventDefault();
                complete(pick);
              } else if (listed && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
                e.preventDefault();
                const step = e.key === "ArrowDown" ? 1 : -1;
                setSelected((pick + step + suggestions.length) % suggestions.length);
              } else if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                e.preventDefault();
                if (listed && suggestions[pick].completion.trim() !== value.trim()) complete(pick);
                else submit();
              } else if (e.key === "Escape" && listed) {
                e.preventDefault();
                setDismissed(true);
              } else if (e.key === "Escape" && coach.strip()) {
                e.preventDefault();
                coach.close();
              } else if (e.key === "ArrowDown" && coach.row()) {
                e.preventDefault();
                document.querySelector<HTMLElement>(".suggestions button")?.focus();
              }
            }}
          />
          {running && (
            <button
              type="button"
              class="button stop-button"
              name="stop"
              title={t("answer.stop_hint")}
              onClick={() => void stopTurn()}
            >
              <span class="stop-square" aria-hidden="true" />
              {t("answer.stop")}
            </button>
          )}
          <ComposerFiles />
          <ShareButton />
          <ChatButton />
        </form>
      </div>
      <RatingBar />
      {error ? <ComposerError error={error} closest={closest} put={put} /> : null}
      {strip?.mode === "suggest" && <CoachStrip coach={coach} />}
      <CoachRow coach={coach} />
    </>
  );
}

import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { installApprovals } from "../cards/questions/approval_card";
import { installChoices } from "../cards/questions/choice_card";
import { openFeedbackCard } from "../cards/support/feedback_card";
import { openPromptTestCard } from "../cards/prompts/prompt_test_card";
import { openChatPanel, openChatPanelFromButton, type ChatContext } from "../cards/chat/chat_panel";
import { DesignQuestion } from "../cards/design/design_question";
import { openDesignSystemsCard } from "../cards/design/design_systems_card";
import { openLayoutsCard } from "../cards/layouts/layouts_card";
import { checkForUpdates, checkUpdateAtStart } from "../cards/support/update_card";
import { installReviewCards } from "../cards/questions/review_cards";
import { ConversationColumn } from "../answer/conversation_column";
import {
  clearConversation,
  conversation,
  followTasks,
  forgetConversation,
  onConversation,
  retryTurn,
  sendTurn,
  turnRunning,
  turnState,
} from "../answer/conversation_store";
import { CoachRow, CoachStrip, useCoach } from "../coach/coach";
import { Caption } from "../kit/caption";
import { Localized } from "../kit/localized";
import { MenuBar } from "../kit/menu";
import { openLibraryCard } from "../cards/library/library_card";
import { ComposerFiles, dropDocuments } from "../cards/composer/composer_files";
import { openDatabasesCard } from "../cards/files/databases_card";
import { openFilesCard } from "../cards/files/files_card";
import { takeDocuments } from "../lib/attached_files";
import { editMenu } from "../cards/app/edit_menu";
import { useRequestHistory } from "../cards/composer/request_suggest";
import type { AppCardContext } from "../cards/app/app_context";
import { openAppDetailsCard } from "../cards/app/app_details_card";
import { openAppSourceCard } from "../cards/app/app_source_card";
import { SampleChips } from "../cards/composer/sample_chips";
import { invoke, invokeRaw } from "../lib/bridge";
import { client, commands, listen, quietCommands } from "../lib/commands";
import { installErrorReports } from "../lib/error_reports";
import { createFrameHost, type FrameSpec } from "../lib/frame_host";
import { forgetPageSpaces } from "../lib/page_storage";
import { onLocale, t } from "../lib/i18n";
import { pendingWidgetErrors, requestArgs, setThemeDescriber } from "../lib/request";
import { addTask, dropTask, frontTask, onTasks, openTasks, setFrontTask, setTaskCloser } from "../lib/front_task";
import { noteRequest } from "../lib/request_history";
import type { CustomTheme } from "../lib/theme_engine";
import type { SendMessageArgs } from "../lib/api";
import { createThemeStore, type ThemeStore } from "../lib/theme_store";
import { createThemeSync } from "../lib/theme_sync";
import { toast } from "../kit/host";
import { isOpen } from "../kit/modal";
import { installAppKeys } from "../lib/app_keys";
import { forgetPrompts, promptsOfTask } from "../prompts/app_prompts";
import { frontAppChanged, onPromptUse, PromptsButton, promptsLookChanged, setFrontApp } from "../prompts/prompts_button";
import { openAccountCard } from "../settings/account_card";
import { openAllowedDomainsCard } from "../settings/hosts_card";
import { openSharedFoldersCard } from "../settings/shared_folders_card";
import { addFilesFromDialog, installMainWindowDrop } from "../lib/file_intake_ui";
import { importAppsArchive } from "../cards/app/app_archive_actions";
import { openModelLoginCard, openModelPicker } from "../settings/model_cards";
import { offerUnlock, openSecurityCard } from "../settings/security_card";
import { openConnectorsCard } from "../cards/connectors/connectors_card";
import { openPrivacyLogCard } from "../cards/privacy/privacy_log_card";
import { runTypedCommand } from "../settings/typed_commands";
import {
  closestCommands,
  COMMAND_WORD,
  firstWord,
  isKnownCommand,
  suggestionsFor,
  TYPED_COMMANDS,
} from "../settings/command_words";
import { openSettingsCard } from "../settings/settings_card";
import { flagCommandOf, readRequestLine, type RequestFlags } from "../lib/request_flags";
import { BrowserFrame, forgetPage, openBrowserView } from "../stage/browser_frame";
import { exportToDesktopWidget, installDesktopWidgetEvents } from "../stage/desktop_widgets";
import { exportShownApp, exportShownPage, importAppFile, openAppFile, printShown, saveShownApp } from "../cards/app/app_file_actions";
import { addAnotherDatabase, exportDatabase, importDatabase } from "../cards/library/library_transfer";
import { clearStage, forgetScreen, onScreenShown, onShownApp, retitleApp, screenEmpty, shownApp, Stage } from "../stage/stage";
import { TaskList } from "../stage/task_list";
import { currentStatus, interfaceLanguage, languageReady, onStatus, refreshStatus } from "../settings/views";
import { errorText, toastError } from "../kit/command";

declare global {
  interface Window {
    __doskelAutomation?: boolean;
    doskelInvoke?: (name: string, args: unknown) => Promise<unknown>;
    doskelCall?: (name: string, args: Record<string, unknown>) => Promise<unknown>;
    doskelHostFrame?: (spec: FrameSpec) => void;
    doskelHoldFrameCalls?: (command: string) => { name: string; release: () => Promise<void> }[];
    doskelFrameErrors?: (task: number) => string[];
    doskelAnswerFrameCalls?: (answers: Record<string, unknown>) => { name: string; args: unknown }[];
    doskelFramePicture?: (kind: "capture" | "snapshot", task: number, window: number) => Promise<string | null>;
    doskelCallBytes?: (name: string, bytes: BodyInit, headers: Record<string, string>) => Promise<unknown>;
    doskelListen?: (name: string) => unknown[];
    doskelSent?: string[];
    doskelSentArgs?: SendMessageArgs[];
    doskelQuietCalls?: { name: string; args: Record<string, unknown> }[];
    doskelFetched?: string[];
    qemoThemes?: ThemeStore;
  }
}

// The end-to-end tests hear of every request the box delivers.
function noteDelivered(text: string) {
  window.doskelSent?.push(text);
}

// The prompts button shows the requests that made the app in front. Heard
// before the stage hears the same events, so the requests are known when
// the stage says another app came to the front.
// Each task keeps its own.
const appPromptsOf = promptsOfTask;
const taskOf = (payload: unknown): number | null => {
  const task = typeof payload === "object" && payload !== null ? (payload as { task?: unknown }).task : null;
  return typeof task === "number" ? task : null;
};
// The command words a turn's error may name ("Type /model-login …"), shown
// there as buttons that open their cards.
const COMMAND_WORDS = {
  "/model-login": () => openModelLoginCard(commands),
  "/model": () => openModelPicker(commands),
};

listen("agent://render", (payload) => {
  const task = taskOf(payload);
  if (task !== null) appPromptsOf(task).rendered(payload as Record<string, unknown>);
});
listen("agent://fresh", (payload) => {
  const task = taskOf(payload);
  if (task !== null) appPromptsOf(task).fresh();
});
setFrontApp(() => appPromptsOf(frontTask()).front(shownApp()));
onShownApp(frontAppChanged);

// Every request of this window, typed or answered by the app in front,
// goes out with the errors gathered so far (forgotten once it was taken)
// and shows in the conversation column as `shown`; answers its entry.
async function sendRequest(shown: string, request: string | RequestFlags): Promise<number> {
  const pending = pendingWidgetErrors();
  const args = requestArgs(request, pending.errors, interfaceLanguage());
  args.documents = takeDocuments();
  window.doskelSentArgs?.push(args);
  // Noted before the call: the turn's page may come before its answer.
  const unsent = appPromptsOf(args.task).sent(args.text);
  try {
    const id = await sendTurn(commands, shown, args);
    pending.forget();
    return id;
  } catch (e) {
    unsent();
    throw e;
  }
}

// The "Ask a question" panel asks about what the task in front shows.
const chatContext: ChatContext = {
  commands,
  task: () => frontTask(),
  screen: () => {
    const app = shownApp();
    return app ? { record: { kind: "widget", id: app.id, title: app.title }, title: app.title } : { record: null, title: "" };
  },
  language: () => interfaceLanguage(),
};

// The cards about the app window 0 of the task in front shows.
const appCardContext: AppCardContext = {
  commands,
  listen,
  task: () => frontTask(),
  screen: () => chatContext.screen().record,
  language: () => currentStatus()?.language ?? null,
  renamed: (task, title) => retitleApp(task, title),
};

function ChatButton() {
  return (
    <button
      type="button"
      class="icon-button composer-chat"
      title={t("chat.open")}
      aria-label={t("chat.open")}
      onClick={() => openChatPanelFromButton(chatContext)}
    >
      <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
        <path
          d="M4 4.5h12a1.5 1.5 0 0 1 1.5 1.5v7a1.5 1.5 0 0 1-1.5 1.5H9l-3.5 3v-3H4A1.5 1.5 0 0 1 2.5 13V6A1.5 1.5 0 0 1 4 4.5z"
          fill="none"
          stroke="currentColor"
          stroke-width="1.5"
          stroke-linejoin="round"
        />
      </svg>
    </button>
  );
}

// The message box grows with its text up to this many pixels, then scrolls.
const MESSAGE_BOX_MAX = 200;

// The last request the conversation sent, for a bare "/rebuild".
function lastRequest(): string | null {
  const sent = conversation().turns.filter((turn) => turn.args !== null);
  return sent.at(-1)?.args?.text ?? null;
}

// The saved apps' titles, read when "/like-app " asks for them.
async function savedTitles(): Promise<string[]> {
  try {
    return (await commands.list_apps()).map((app) => app.title);
  } catch {
    return [];
  }
}

function MessageBox() {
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
  const fit = () => {
    const element = box.current;
    if (!element) return;
    element.style.height = "auto";
    const limit = Math.min(MESSAGE_BOX_MAX, Math.round(window.innerHeight * 0.4));
    element.style.height = `${Math.min(element.scrollHeight, limit)}px`;
    element.style.overflowY = element.scrollHeight > limit ? "auto" : "hidden";
  };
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
  useEffect(() => {
    fit();
    box.current?.focus();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, []);
  // Short results (the toast) show just above the answer and the message
  // box, however tall they grow.
  useEffect(() => {
    const area = box.current?.closest(".composer-area");
    if (!area) return;
    const dock = () => {
      const top = area.getBoundingClientRect().top;
      document.documentElement.style.setProperty("--dock", `${Math.round(window.innerHeight - top)}px`);
    };
    dock();
    const watcher = typeof ResizeObserver === "function" ? new ResizeObserver(dock) : null;
    watcher?.observe(area);
    window.addEventListener("resize", dock);
    return () => {
      watcher?.disconnect();
      window.removeEventListener("resize", dock);
    };
  }, []);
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
          <ul id={listId} class="command-list" role="listbox" aria-label={t(likeApps ? "command.saved_apps" : "command.list")}>
            {suggestions.map((s, i) => (
              <li
                key={s.completion}
                id={`${listId}-${i}`}
                role="option"
                aria-selected={i === pick}
                class={i === pick ? "command-option selected" : "command-option"}
                onMouseDown={(e) => {
                  e.preventDefault();
                  complete(i);
                }}
              >
                <span class="command-name">{s.label}</span>
                {s.detail && <span class="command-usage">{s.detail}</span>}
              </li>
            ))}
          </ul>
        )}
        {history.list}
        {likeApps && titles !== null && titles.length === 0 && !dismissed && (
          <p class="command-list command-list-empty" role="status">
            {t("command.no_saved_apps")}
          </p>
        )}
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
          <ChatButton />
        </form>
      </div>
      {error ? (
        <div id="composer-error" class="composer-error" role="alert">
          <span>{error}</span>
          {closest.length > 0 && (
            <span class="closest-commands">
              {t("command.closest")}{" "}
              {closest.map((name) => (
                <button key={name} type="button" class="command-word" onClick={() => put(name)}>
                  {name}
                </button>
              ))}
            </span>
          )}
        </div>
      ) : null}
      {strip?.mode === "suggest" && <CoachStrip coach={coach} />}
      <CoachRow coach={coach} />
    </>
  );
}

// Stops the running turn of the task in front; what it answered so far stays.
async function stopTurn(): Promise<void> {
  try {
    await commands.cancel({ task: frontTask() });
  } catch (e) {
    toastError(e);
  }
}

// Starts the task in front afresh: no request, no answer, no app on screen.
async function newConversation(): Promise<void> {
  try {
    const task = frontTask();
    await commands.new_conversation({ task });
    clearConversation(task);
    clearStage(task);
    appPromptsOf(task).fresh();
  } catch (e) {
    toastError(e);
  }
}

const multitasking = () => currentStatus()?.multitask === true;

// A new task comes to the front with an empty screen and conversation.
function newTask(): void {
  addTask();
  document.querySelector<HTMLTextAreaElement>("textarea[name=line]")?.focus();
}

// Closing a task stops its turn and forgets its pages in the back end; here
// it forgets the task's conversation and screen. A running turn is
// cancelled first, so whoever follows the task hears that it stopped.
async function closeTask(task: number): Promise<void> {
  try {
    if (turnRunning(task)) await commands.cancel({ task });
    await commands.close_task({ task });
    dropTask(task);
    forgetConversation(task);
    forgetScreen(task);
    forgetPage(task);
    forgetPrompts(task);
  } catch (e) {
    toastError(e);
  }
}

setTaskCloser(closeTask);

// Ctrl+Tab and Ctrl+Shift+Tab go round the task list (`step` 1 or -1);
// Ctrl+1…9 pick a task (`pick` 1 to 9).
function switchTask(to: { step: number } | { pick: number }): boolean {
  const tasks = openTasks();
  if (!multitasking() || tasks.length < 2) return false;
  const next =
    "step" in to ? tasks[(tasks.indexOf(frontTask()) + to.step + tasks.length) % tasks.length] : tasks[to.pick - 1];
  if (next === undefined) return false;
  setFrontTask(next);
  return true;
}

function switchTaskByKey(e: KeyboardEvent): boolean {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
  const done =
    e.key === "Tab" || e.code === "Tab"
      ? switchTask({ step: e.shiftKey ? -1 : 1 })
      : !e.shiftKey && /^[1-9]$/.test(e.key) && switchTask({ pick: Number(e.key) });
  if (done) e.preventDefault();
  return done;
}

// Ctrl+N: a new task with multitasking on, else a new conversation.
function newTaskOrConversation(): void {
  if (multitasking()) newTask();
  else void newConversation();
}

// The window's keys pressed inside a page of the task in front, which the
// page hands over instead of keeping.
function pageKey(key: string): void {
  if (key === "swap" || key === "swap-back") switchTask({ step: key === "swap" ? 1 : -1 });
  else if (/^task-[1-9]$/.test(key)) switchTask({ pick: Number(key.slice(5)) });
  else if (key === "new") newTaskOrConversation();
}

// A saved app a page opened for window 0: with multitasking on in a new task
// beside the page's own, which stays as it is; otherwise in place of it.
function openAppFromPage(task: number, id: number): void {
  const into = multitasking() ? addTask({ after: task }) : task;
  commands.open_from_cache({ task: into, id }).catch((failure) => {
    toastError(failure);
    if (into !== task) void closeTask(into);
  });
}

// The conversation's keys, wherever the focus is: Escape outside a card or
// menu stops the running request; Ctrl+, opens Settings; Ctrl+N starts a
// new task with multitasking on, else a new conversation; with several
// tasks, Ctrl+Tab and Ctrl+1…9 switch between them.
function installConversationKeys(): void {
  document.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || isOpen()) return;
    if (switchTaskByKey(e)) return;
    const ctrl = (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey;
    if (e.key === "Escape" && !e.isComposing && turnRunning()) {
      e.preventDefault();
      void stopTurn();
    } else if (ctrl && e.key === ",") {
      e.preventDefault();
      openSettingsCard(commands);
    } else if (ctrl && e.key.toLowerCase() === "n") {
      e.preventDefault();
      newTaskOrConversation();
    }
  });
}

// The line under the message box: the mode and the model in use.
function StatusLine() {
  const [status, setStatus] = useState(currentStatus());
  useEffect(() => {
    const stop = onStatus(() => setStatus(currentStatus()));
    // A status that came before this line listened.
    setStatus(currentStatus());
    return stop;
  }, []);
  const model = status?.provider_label ? [status.provider_label, status.model].filter(Boolean).join(" · ") : "";
  return (
    <footer class="status-line">
      <span class="status-item">{status ? t(status.multitask ? "mode.multi" : "mode.single") : ""}</span>
      <span class="status-item status-model">{model}</span>
    </footer>
  );
}

function App() {
  // The prompt test is offered to administrators only.
  const [role, setRole] = useState(currentStatus()?.role);
  const [multitask, setMultitask] = useState(multitasking());
  useEffect(() => {
    const stop = onStatus(() => {
      setRole(currentStatus()?.role);
      setMultitask(multitasking());
    });
    // A status that came before the menu bar listened.
    setRole(currentStatus()?.role);
    setMultitask(multitasking());
    return stop;
  }, []);
  // With nothing on screen the stage gives the conversation its room.
  const [empty, setEmpty] = useState(screenEmpty());
  useEffect(() => onScreenShown(() => setEmpty(screenEmpty())), []);
  const [tasks, setTasks] = useState(openTasks());
  const [front, setFront] = useState(frontTask());
  useEffect(
    () =>
      onTasks(() => {
        setTasks(openTasks());
        setFront(frontTask());
      }),
    [],
  );
  // The model's own login and choice for every role but guests; the prompt
  // test for administrators only.
  const modelMenu = {
    id: "model",
    label: t("menu.model"),
    items: [
      { id: "model_login", label: t("menu.model_login"), run: () => openModelLoginCard(commands) },
      { id: "choose_model", label: t("menu.choose_model"), run: () => openModelPicker(commands) },
      ...(role === "administrator"
        ? [{ id: "prompt_test", label: t("menu.prompt_test"), run: () => openPromptTestCard(commands) }]
        : []),
    ],
  };
  const menus = [
    {
      id: "file",
      label: t("menu.file"),
      items: [
        { id: "new_conversation", label: t("menu.new_conversation"), run: () => void newConversation() },
        { id: "ask_question", label: t("chat.menu"), run: () => openChatPanel(chatContext) },
        { id: "save_app", label: t("filemenu.save"), run: () => void saveShownApp(commands) },
        { id: "export_app", label: t("filemenu.export_app"), run: () => void exportShownApp(commands) },
        { id: "export_page", label: t("filemenu.export_page"), run: () => void exportShownPage(commands) },
        { id: "open_app", label: t("filemenu.open_app"), run: () => void openAppFile(commands) },
        { id: "import_app", label: t("filemenu.import_app"), run: () => void importAppFile(commands) },
        { id: "print", label: t("filemenu.print"), run: () => void printShown(commands, windowSnapshot) },
        { id: "deskwidget", label: t("filemenu.deskwidget"), run: () => exportToDesktopWidget(commands) },
        { id: "app_details", label: t("filemenu.app_details"), run: () => void openAppDetailsCard(appCardContext) },
        { id: "app_code", label: t("filemenu.app_code"), run: () => void openAppSourceCard(appCardContext) },
        { id: "settings", label: t("menu.settings"), run: () => openSettingsCard(commands) },
        { id: "add_files", label: t("files.add_menu"), run: () => void addFilesFromDialog(commands, listen, sayFiles) },
        { id: "import_apps", label: t("filemenu.import_apps"), run: () => void importAppsArchive(commands) },
        { id: "export_apps", label: t("filemenu.export_apps"), run: () => void openLibraryCard(commands, { exporting: true }) },
        { id: "export_database", label: t("filemenu.export_database"), run: () => void exportDatabase(commands) },
        { id: "import_database", label: t("filemenu.import_database"), run: () => importDatabase(commands, listen) },
        { id: "add_database", label: t("filemenu.add_database"), run: () => void addAnotherDatabase(commands) },
      ],
    },
    editMenu(commands),
    {
      id: "view",
      label: t("menu.view"),
      items: [
        { id: "allowed_domains", label: t("menu.allowed_domains"), run: () => openAllowedDomainsCard(commands) },
        { id: "account", label: t("menu.account"), run: () => openAccountCard(commands) },
        { id: "layouts", label: t("menu.layouts"), run: () => void openLayoutsCard(commands) },
        { id: "library", label: t("menu.library"), run: () => void openLibraryCard(commands) },
        { id: "shared_folders", label: t("folders.menu"), run: () => openSharedFoldersCard(commands) },
        { id: "files", label: t("menu.files"), run: () => openFilesCard(commands) },
      ],
    },
    {
      id: "tools",
      label: t("menu.tools"),
      items: [
        { id: "design_systems", label: t("menu.design_systems"), run: () => openDesignSystemsCard(commands) },
        { id: "security", label: t("menu.security"), run: () => openSecurityCard(commands) },
        { id: "databases", label: t("menu.databases"), run: () => void openDatabasesCard(commands) },
        { id: "privacy_log", label: t("privacy_log.menu"), run: () => void openPrivacyLogCard(commands) },
        { id: "connectors", label: t("menu.connectors"), run: () => openConnectorsCard(commands) },
      ],
    },
    ...(role && role !== "guest" ? [modelMenu] : []),
    {
      id: "help",
      label: t("menu.help"),
      items: [
        { id: "feedback", label: t("feedback.menu"), run: () => openFeedbackCard(commands) },
        { id: "check_update", label: t("update.menu"), run: () => void checkForUpdates(commands, listen) },
      ],
    },
  ];
  return (
    <div class="app">
      <header class="topbar">
        <MenuBar menus={menus} />
        <PromptsButton commands={commands} listen={listen} />
        <button
          type="button"
          class="button subtle new-conversation"
          name="new_conversation"
          // With multitasking on, Ctrl+N opens a new task instead.
          title={t(multitask ? "answer.new_conversation_hint_multi" : "answer.new_conversation_hint")}
          onClick={() => void newConversation()}
        >
          {t("answer.new_conversation")}
        </button>
      </header>
      {multitask && <TaskList onNew={newTask} onClose={(task) => void closeTask(task)} />}
      <main class={empty ? "stage stage-empty" : "stage"}>
        {tasks.map((task) => (
          // A task in the background stays mounted, only hidden, so its
          // pages keep their state and are not loaded again.
          <div key={task} class="task-stage" data-task={task} hidden={task !== front}>
            <Stage
              task={task}
              host={frameHost}
              commands={commands}
              listen={listen}
              onAppDetails={() => void openAppDetailsCard(appCardContext)}
              onAppCode={() => void openAppSourceCard(appCardContext)}
            >
              <div class="welcome">
                <div class="orb" aria-hidden="true" />
                <h1>{t("app.title")}</h1>
                <SampleChips commands={commands} />
              </div>
            </Stage>
          </div>
        ))}
        <BrowserFrame task={front} commands={commands} listen={listen} />
      </main>
      <Caption />
      <div class="composer-area">
        <ConversationColumn
          words={COMMAND_WORDS}
          onRetry={(id) => {
            // The request put back in the box goes with the retry.
            const turn = conversation().turns.find((entry) => entry.id === id);
            const element = document.querySelector<HTMLTextAreaElement>("textarea[name=line]");
            if (element && turn?.request && element.value === turn.request) {
              element.value = "";
              element.dispatchEvent(new Event("input", { bubbles: true }));
            }
            void retryTurn(commands, id);
          }}
          onLink={(url) => void commands.open_link({ url }).catch(toastError)}
        />
        <DesignQuestion commands={commands} />
        <MessageBox />
      </div>
      <StatusLine />
    </div>
  );
}

function RestartMessage() {
  return (
    <div class="app app-message">
      <p role="alert">{t("session.restart")}</p>
    </div>
  );
}

// Generated pages shown in this window answer through this host.
const darkScheme = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
// The end-to-end tests may put themselves between the frames and the
// commands (see the automation hooks below).
let frameInvoke = (name: string, args: Record<string, unknown>): Promise<unknown> => client.call(name, args);
forgetPageSpaces(window.localStorage);
const frameHost = createFrameHost({
  invoke: (name, args) => frameInvoke(name, args),
  storage: window.localStorage,
  frontTask: () => frontTask(),
  language: () => interfaceLanguage(),
  theme: () => themeSync.pushed(),
  // Only the app in front answers, and the front task is this window's one.
  startTurn: (_task, text) => sendRequest(text, text).then(() => undefined),
  openBrowser: (task, url) => openBrowserView(task, url),
  openApp: (task, id) => openAppFromPage(task, id),
  onKey: (key) => pageKey(key),
});
listen("midi://event", (payload) => frameHost.midiEvent(payload));
// The app in window 0 of a task as it looks now, for printing.
const windowSnapshot = (task: number): Promise<string | null> => {
  const frame = document.querySelector<HTMLIFrameElement>(`.task-stage[data-task="${task}"] .pane[data-window="0"] iframe`);
  return frame ? frameHost.snapshot(frame) : Promise.resolve(null);
};
installDesktopWidgetEvents(commands, listen);

// The theme in force, applied here and carried to pages, widgets and the model.
const WIDGET_LABELS = ["open", "remove", "pin", "unpin", "show", "signed_out", "locked", "failed"] as const;
const themes = createThemeStore(window.localStorage, document, () => darkScheme?.matches === true);
window.qemoThemes = themes;
const themeSync = createThemeSync({
  store: themes,
  doc: document,
  commands,
  callQuietly: (name, args) => {
    // The end-to-end tests see the calls whose answers nobody reads.
    window.doskelQuietCalls?.push({ name, args });
    void client.call(name, args).catch(() => undefined);
  },
  sendToFrames: () => {
    frameHost.sendTheme();
    promptsLookChanged();
  },
  labels: () => Object.fromEntries(WIDGET_LABELS.map((key) => [key, t(`widget.${key}`)])),
  trayLabels: () => ({ show: t("tray.show"), quit: t("tray.quit") }),
  say: (name) => toast(t("theme.applied", { name })),
});
themes.apply();
installAppKeys(commands);
followTasks(listen);
installConversationKeys();
setThemeDescriber(() => themeSync.description());
darkScheme?.addEventListener("change", () => themeSync.push());
listen("agent://theme", (payload) => themeSync.received(payload as CustomTheme));
installReviewCards(commands, listen);
installChoices(commands, listen);
onStatus(() => {
  const user = currentStatus()?.auth.user;
  if (user) void themeSync.refresh(user.id);
});
// The widgets' and the status bar's texts follow the interface language.
onLocale(() => themeSync.push());

// Files dropped on the window go into the stored files.
function sayFiles(line: string, failed: boolean): void {
  toast(line, { error: failed });
}
installMainWindowDrop(
  commands,
  (bytes, headers, command = "vfile_drop") => client.callBytes(command, bytes, headers),
  sayFiles,
  listen,
);

// Hooks for the end-to-end tests; the shell flags the page only when it is
// driven by WebKitWebDriver.
if (window.__doskelAutomation) {
  window.doskelInvoke = async (name, args) => {
    const answer = await invokeRaw(name, args);
    if (!answer.ok) throw answer.value;
    return answer.value;
  };
  window.doskelCall = (name, args) => client.call(name, args);
  window.doskelSent = [];
  window.doskelSentArgs = [];
  window.doskelQuietCalls = [];
  // The files the page fetched, such as its locale.
  window.doskelFetched = [];
  const fetchFile = window.fetch;
  if (typeof fetchFile === "function")
    window.fetch = (input, init) => {
      window.doskelFetched?.push(input instanceof Request ? input.url : String(input));
      return fetchFile.call(window, input, init);
    };
  window.doskelCallBytes = (name, bytes, headers) => client.callBytes(name, bytes, headers);
  window.doskelHostFrame = (spec) => {
    let box = document.getElementById("e2e-frames");
    if (!box) {
      box = document.createElement("div");
      box.id = "e2e-frames";
      document.body.appendChild(box);
    }
    const frame = frameHost.open(spec);
    frame.id = `frame-${spec.task}-${spec.window}`;
    box.appendChild(frame);
  };
  window.doskelFrameErrors = (task) => frameHost.errors(task);
  // Stands in for services not in this build, answering frames' calls of
  // those commands with fixed values.
  window.doskelAnswerFrameCalls = (answers) => {
    const before = frameInvoke;
    const seen: { name: string; args: unknown }[] = [];
    frameInvoke = (name, args) => {
      seen.push({ name, args });
      return name in answers ? Promise.resolve(answers[name]) : before(name, args);
    };
    return seen;
  };
  window.doskelFramePicture = (kind, task, index) => {
    const frame = document.getElementById(`frame-${task}-${index}`) as HTMLIFrameElement;
    return kind === "capture" ? frameHost.capture(frame) : frameHost.snapshot(frame);
  };
  // Holds the frames' calls of one command until the test releases them;
  // `release` settles after the host has handled the answer.
  window.doskelHoldFrameCalls = (command) => {
    const held: { name: string; release: () => Promise<void> }[] = [];
    frameInvoke = (name, args) =>
      name !== command ? client.call(name, args) : new Promise((resolve, reject) => {
        held.push({
          name,
          release: () => {
            const answer = client.call(name, args);
            answer.then(resolve, reject);
            return answer.then(
              () => undefined,
              () => undefined,
            ).then(() => new Promise<void>((r) => setTimeout(r, 0)));
          },
        });
      });
    return held;
  };
  window.doskelListen = (name) => {
    const heard: unknown[] = [];
    listen(name, (payload) => heard.push(payload));
    return heard;
  };
}

const root = document.getElementById("root")!;
invoke("get_session_token", {}).then(
  async (token) => {
    client.setToken(String(token));
    client.setOnLocked(() => offerUnlock(commands));
    installErrorReports(quietCommands);
    // The first frame is already in the person's language.
    await refreshStatus(commands)
      .then(languageReady)
      .catch(() => undefined);
    render(
      <Localized>
        <App />
      </Localized>,
      root,
    );
    installApprovals(commands, listen);
    void checkUpdateAtStart(commands, listen);
  },
  (error) => {
    client.tokenFailed(error);
    render(<RestartMessage />, root);
  },
);

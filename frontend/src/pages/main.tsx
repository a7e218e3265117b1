import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { installApprovals } from "../cards/approval_card";
import { installChoices } from "../cards/choice_card";
import { openFeedbackCard } from "../cards/feedback_card";
import { openPromptTestCard } from "../cards/prompt_test_card";
import { openChatPanel, openChatPanelFromButton, type ChatContext } from "../cards/chat_panel";
import { DesignQuestion } from "../cards/design_question";
import { openDesignSystemsCard } from "../cards/design_systems_card";
import { openLayoutsCard } from "../cards/layouts_card";
import { checkForUpdates, checkUpdateAtStart } from "../cards/update_card";
import { installReviewCards } from "../cards/review_cards";
import { AnswerArea } from "../answer/answer_area";
import { CoachRow, CoachStrip, useCoach } from "../coach/coach";
import { Caption } from "../kit/caption";
import { MenuBar } from "../kit/menu";
import { openLibraryCard } from "../cards/library_card";
import { SampleChips } from "../cards/sample_chips";
import { invoke, invokeRaw } from "../lib/bridge";
import { client, commands, listen, quietCommands } from "../lib/commands";
import { installErrorReports } from "../lib/error_reports";
import { createFrameHost, type FrameSpec } from "../lib/frame_host";
import { forgetPageSpaces } from "../lib/page_storage";
import { t } from "../lib/i18n";
import { MAIN_TASK, pendingWidgetErrors, requestArgs, setThemeDescriber } from "../lib/request";
import { noteRequest } from "../lib/request_history";
import type { CustomTheme } from "../lib/theme_engine";
import { createThemeStore, type ThemeStore } from "../lib/theme_store";
import { createThemeSync } from "../lib/theme_sync";
import { toast } from "../kit/host";
import { installAppKeys } from "../lib/app_keys";
import { createAppPrompts } from "../prompts/app_prompts";
import { frontAppChanged, onPromptUse, PromptsButton, promptsLookChanged, setFrontApp } from "../prompts/prompts_button";
import { openAccountCard } from "../settings/account_card";
import { openAllowedDomainsCard } from "../settings/hosts_card";
import { openModelLoginCard, openModelPicker } from "../settings/model_cards";
import { runTypedCommand } from "../settings/typed_commands";
import { BrowserFrame, openBrowserView } from "../stage/browser_frame";
import { exportToDesktopWidget, installDesktopWidgetEvents } from "../stage/desktop_widgets";
import { onShownApp, shownApp, Stage } from "../stage/stage";
import { currentStatus, onStatus, refreshStatus } from "../settings/views";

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
    doskelQuietCalls?: { name: string; args: Record<string, unknown> }[];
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
const appPrompts = createAppPrompts();
const frontTask = (payload: unknown): payload is Record<string, unknown> =>
  typeof payload === "object" && payload !== null && (payload as { task?: unknown }).task === MAIN_TASK;
// The command words a turn's error may name ("Type /model-login …"), shown
// there as buttons that open their cards.
const COMMAND_WORDS = {
  "/model-login": () => openModelLoginCard(commands),
  "/model": () => openModelPicker(commands),
};

listen("agent://render", (payload) => {
  if (frontTask(payload)) appPrompts.rendered(payload);
});
listen("agent://fresh", (payload) => {
  if (frontTask(payload)) appPrompts.fresh();
});
setFrontApp(() => appPrompts.front(shownApp()));
onShownApp(frontAppChanged);

// Every request of this window, typed or answered by the app in front,
// goes out with the errors gathered so far; they are forgotten once it was
// taken.
async function sendRequest(text: string): Promise<void> {
  const pending = pendingWidgetErrors();
  // Noted before the call: the turn's page may come before its answer.
  const unsent = appPrompts.sent(text);
  try {
    await commands.send_message(requestArgs(text, pending.errors, currentStatus()?.language ?? "en"));
  } catch (e) {
    unsent();
    throw e;
  }
  pending.forget();
}

// The "Ask a question" panel asks about what the task in front shows.
const chatContext: ChatContext = {
  commands,
  task: () => FRONT_TASK,
  screen: () => {
    const app = shownApp();
    return app ? { record: { kind: "widget", id: app.id, title: app.title }, title: app.title } : { record: null, title: "" };
  },
  language: () => currentStatus()?.language ?? null,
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

function MessageBox() {
  const box = useRef<HTMLTextAreaElement>(null);
  const fit = () => {
    const element = box.current;
    if (!element) return;
    element.style.height = "auto";
    const limit = Math.min(MESSAGE_BOX_MAX, Math.round(window.innerHeight * 0.4));
    element.style.height = `${Math.min(element.scrollHeight, limit)}px`;
    element.style.overflowY = element.scrollHeight > limit ? "auto" : "hidden";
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
  useEffect(
    () =>
      onPromptUse((text) => {
        const element = box.current;
        if (!element) return;
        element.value = text;
        fit();
        element.focus();
        element.setSelectionRange(text.length, text.length);
      }),
    [],
  );
  const [error, setError] = useState("");
  // The box empties once the request was taken, unless the person typed on.
  const send = async (text: string) => {
    try {
      await sendRequest(text);
      noteRequest(text);
      const element = box.current;
      if (element && element.value === text) {
        element.value = "";
        fit();
      }
    } catch (e) {
      setError(String(e));
    }
  };
  const coach = useCoach({
    box,
    commands,
    deliver: (text) => {
      noteDelivered(text);
      void send(text);
    },
    boxChanged: fit,
  });
  const submit = () => {
    const element = box.current!;
    setError("");
    if (runTypedCommand(element.value, commands, listen)) {
      coach.close();
      element.value = "";
      fit();
      return;
    }
    void coach.send();
  };
  const strip = coach.strip();
  return (
    <>
      {strip?.mode === "ask" && <CoachStrip coach={coach} />}
      <form
        class="composer"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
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
          placeholder={t("line.placeholder")}
          onInput={() => {
            fit();
            coach.typed();
          }}
          onKeyDown={(e) => {
            // Enter sends; Shift+Enter starts a new line; Esc closes the coach's
            // strip, else stops the running request.
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              submit();
            } else if (e.key === "Escape" && coach.strip()) {
              e.preventDefault();
              coach.close();
            } else if (e.key === "Escape" && !e.isComposing) {
              e.preventDefault();
              commands.cancel({ task: MAIN_TASK }).catch((failure) => setError(String(failure)));
            } else if (e.key === "ArrowDown" && coach.row()) {
              e.preventDefault();
              document.querySelector<HTMLElement>(".suggestions button")?.focus();
            }
          }}
        />
        <ChatButton />
      </form>
      {error ? (
        <p id="composer-error" class="composer-error" role="alert">
          {error}
        </p>
      ) : null}
      {strip?.mode === "suggest" && <CoachStrip coach={coach} />}
      <CoachRow coach={coach} />
    </>
  );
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
  useEffect(() => {
    const stop = onStatus(() => setRole(currentStatus()?.role));
    // A status that came before the menu bar listened.
    setRole(currentStatus()?.role);
    return stop;
  }, []);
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
        { id: "ask_question", label: t("chat.menu"), run: () => openChatPanel(chatContext) },
        { id: "deskwidget", label: t("filemenu.deskwidget"), run: () => exportToDesktopWidget(commands) },
      ],
    },
    {
      id: "view",
      label: t("menu.view"),
      items: [
        { id: "allowed_domains", label: t("menu.allowed_domains"), run: () => openAllowedDomainsCard(commands) },
        { id: "account", label: t("menu.account"), run: () => openAccountCard(commands) },
        { id: "layouts", label: t("menu.layouts"), run: () => void openLayoutsCard(commands) },
        { id: "library", label: t("menu.library"), run: () => void openLibraryCard(commands) },
      ],
    },
    {
      id: "tools",
      label: t("menu.tools"),
      items: [{ id: "design_systems", label: t("menu.design_systems"), run: () => openDesignSystemsCard(commands) }],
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
      </header>
      <main class="stage">
        <Stage task={FRONT_TASK} host={frameHost} commands={commands} listen={listen}>
          <div class="welcome">
            <div class="orb" aria-hidden="true" />
            <h1>{t("app.title")}</h1>
            <SampleChips commands={commands} />
          </div>
        </Stage>
        <BrowserFrame task={FRONT_TASK} commands={commands} listen={listen} />
      </main>
      <Caption />
      <div class="composer-area">
        <AnswerArea task={MAIN_TASK} listen={listen} words={COMMAND_WORDS} />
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

// Generated pages shown in this window answer through this host. Until
// the task rail exists, the one task is task 1.
const FRONT_TASK = MAIN_TASK;
const darkScheme = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
// The end-to-end tests may put themselves between the frames and the
// commands (see the automation hooks below).
let frameInvoke = (name: string, args: Record<string, unknown>): Promise<unknown> => client.call(name, args);
forgetPageSpaces(window.localStorage);
const frameHost = createFrameHost({
  invoke: (name, args) => frameInvoke(name, args),
  storage: window.localStorage,
  frontTask: () => FRONT_TASK,
  language: () => document.documentElement.lang || "en",
  theme: () => themeSync.pushed(),
  // Only the app in front answers, and the front task is this window's one.
  startTurn: (_task, text) => sendRequest(text),
  openBrowser: (task, url) => openBrowserView(task, url),
});
listen("midi://event", (payload) => frameHost.midiEvent(payload));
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
setThemeDescriber(() => themeSync.description());
darkScheme?.addEventListener("change", () => themeSync.push());
listen("agent://theme", (payload) => themeSync.received(payload as CustomTheme));
installReviewCards(commands, listen);
installChoices(commands, listen);
// The widgets' and the status bar's texts follow the interface language.
let labelledIn = document.documentElement.lang;
onStatus(() => {
  const user = currentStatus()?.auth.user;
  if (user) void themeSync.refresh(user.id);
  if (document.documentElement.lang !== labelledIn) {
    labelledIn = document.documentElement.lang;
    themeSync.push();
  }
});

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
  window.doskelQuietCalls = [];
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
  (token) => {
    client.setToken(String(token));
    installErrorReports(quietCommands);
    render(<App />, root);
    installApprovals(commands, listen);
    // The page's language follows the settings from the start.
    refreshStatus(commands).catch(() => undefined);
    void checkUpdateAtStart(commands, listen);
  },
  (error) => {
    client.tokenFailed(error);
    render(<RestartMessage />, root);
  },
);

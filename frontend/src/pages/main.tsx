import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { installApprovals } from "../cards/questions/approval_card";
import { installChoices } from "../cards/questions/choice_card";
import { openFeedbackCard } from "../cards/support/feedback_card";
import { openSoundfontsCard, setSoundfontNotifier } from "../cards/soundfonts/soundfonts_card";
import { openPromptTestCard } from "../cards/prompts/prompt_test_card";
import { openChatPanel } from "../cards/chat/chat_panel";
import { DesignQuestion } from "../cards/design/design_question";
import { openDesignSystemsCard } from "../cards/design/design_systems_card";
import { openLayoutsCard } from "../cards/layouts/layouts_card";
import { checkForUpdates, checkUpdateAtStart } from "../cards/support/update_card";
import { installReviewCards } from "../cards/questions/review_cards";
import { ConversationColumn } from "../answer/conversation_column";
import { conversation, followTasks, retryTurn } from "../answer/conversation_store";
import { Caption } from "../kit/caption";
import { Localized } from "../kit/localized";
import { MenuBar } from "../kit/menu";
import { openLibraryCard } from "../cards/library/library_card";
import { openGalleryCard } from "../cards/gallery/gallery_card";
import { exportGallery } from "../cards/gallery/gallery_export";
import { openDatabasesCard } from "../cards/files/databases_card";
import { openFilesCard } from "../cards/files/files_card";
import { editMenu } from "../cards/app/edit_menu";
import type { AppCardContext } from "../cards/app/app_context";
import { openAppDetailsCard } from "../cards/app/app_details_card";
import { openAppSourceCard } from "../cards/app/app_source_card";
import { SampleChips } from "../cards/composer/sample_chips";
import { TutorialButton } from "../cards/composer/tutorial";
import { setShareCapture } from "../cards/sharing/make_public_card";
import { invokeCommand, invokeRaw, listen as listenAny } from "../lib/bridge";
import { clearGoneAppSpaces, client, commands, listen, quietCommands } from "../lib/commands";
import { installErrorReports } from "../lib/error_reports";
import { createFrameHost, type FrameSpec } from "../lib/frame_host";
import { toolLists } from "../lib/tool_lists";
import { forgetPageSpaces } from "../lib/page_storage";
import { onLocale, t } from "../lib/i18n";
import { setThemeDescriber } from "../lib/request";
import { frontTask, onTasks, openTasks, setTaskCloser } from "../lib/front_task";
import type { CustomTheme } from "../lib/theme_engine";
import type { SendMessageArgs } from "../lib/api";
import { createThemeStore, type ThemeStore } from "../lib/theme_store";
import { createThemeSync } from "../lib/theme_sync";
import { toast } from "../kit/host";
import { installAppKeys } from "./main/app_keys";
import { createFocusKeeper } from "../lib/focus_keeper";
import { promptsOfTask } from "../prompts/app_prompts";
import { frontAppChanged, PromptsButton, promptsLookChanged, setFrontApp } from "../prompts/prompts_button";
import { openAccountCard } from "../settings/account_card";
import { accountMenuItem, openSignInCard, signOut } from "../cards/account/signin_card";
import { watchConfirmation } from "../cards/account/confirm_card";
import { openAllowedDomainsCard } from "../settings/hosts_card";
import { openSharedFoldersCard } from "../settings/shared_folders_card";
import {
  cmdMakeInteractive,
  cmdPublish,
  cmdPublishedApps,
  cmdUnpublishApp,
  setPublishHooks,
} from "../cards/publish/publish_commands";
import { addFilesFromDialog, installMainWindowDrop } from "../lib/file_intake_ui";
import { importAppsArchive } from "../cards/app/app_archive_actions";
import { openModelLoginCard } from "../settings/model_cards";
import { openModelPicker } from "../settings/model_picker";
import { offerUnlock, openSecurityCard } from "../settings/security_card";
import { openConnectorsCard } from "../cards/connectors/connectors_card";
import { groupsMenu } from "../cards/groups/groups_menu";
import { shareMenu } from "../cards/inbox/share_menu";
import { shownWebPage, webPageItems } from "../cards/publish/shown_page";
import type { AppPage } from "../lib/share_api";
import { inboxCount, onInboxCount, startInboxWatch } from "../cards/inbox/inbox_watch";
import { followStatus, startDataModule } from "../data/module";
import { openSpeechCard } from "../cards/speech/speech_card";
import { offerFlash } from "../cards/speech/speech_words";
import { openPrivacyLogCard } from "../cards/privacy/privacy_log_card";
import { openSettingsCard } from "../settings/settings_card";
import { BrowserFrame, openBrowserView } from "../stage/browser_frame";
import { exportToDesktopWidget, installDesktopWidgetEvents } from "../stage/desktop_widgets";
import {
  exportShownApp,
  exportShownPage,
  importAppFile,
  openAppFile,
  printShown,
  saveShownApp,
} from "../cards/app/app_file_actions";
import { addAnotherDatabase, exportDatabase, importDatabase } from "../cards/library/library_transfer";
import { onScreenShown, onShownApp, retitleApp, screenEmpty, shownApp } from "../stage/screens";
import { Stage } from "../stage/stage";
import { TaskList } from "../stage/task_list";
import { currentStatus, interfaceLanguage, languageReady, onStatus, refreshStatus } from "../lib/status";
import { toastError } from "../kit/command";
import { sendRequest, MessageBox } from "./main/message_box";
import { chatContext } from "./main/chat_button";
import { StatusLine } from "./main/status_line";
import { NoticeLines, showNotices } from "./main/notice_lines";
import { reportOpenTasks, restoreShownTasks } from "./main/shown_tasks";
import {
  newConversation,
  multitasking,
  newTask,
  closeTask,
  pageKey,
  openAppFromPage,
  installConversationKeys,
} from "./main/task_actions";

declare global {
  interface Window {
    __doskelAutomation?: boolean;
    // The answer to the token the page's HTML asked for before the bundle ran.
    __doskelEarlyToken?: Promise<{ ok: boolean; value: unknown }>;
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

// The cards about the app window 0 of the task in front shows.
const appCardContext: AppCardContext = {
  commands,
  listen,
  task: () => frontTask(),
  screen: () => chatContext.screen().record,
  language: () => currentStatus()?.language ?? null,
  renamed: (task, title) => retitleApp(task, title),
};

setTaskCloser(closeTask);
// "Make this app interactive" puts its request into the message box.
setPublishHooks({
  propose: (text) => {
    const box = document.querySelector<HTMLTextAreaElement>('textarea[name="line"]');
    if (!box) return;
    box.value = text;
    box.dispatchEvent(new Event("input", { bubbles: true }));
    box.focus();
  },
  openApp: (id) => openAppFromPage(frontTask(), id),
});
function App() {
  // The prompt test is offered to administrators only.
  const [role, setRole] = useState(currentStatus()?.role);
  const [multitask, setMultitask] = useState(multitasking());
  const [accountItem, setAccountItem] = useState(accountMenuItem(currentStatus()));
  useEffect(() => {
    const stop = onStatus(() => {
      setRole(currentStatus()?.role);
      setMultitask(multitasking());
      setAccountItem(accountMenuItem(currentStatus()));
    });
    // A status that came before the menu bar listened.
    setRole(currentStatus()?.role);
    setMultitask(multitasking());
    setAccountItem(accountMenuItem(currentStatus()));
    return stop;
  }, []);
  // With nothing on screen the stage gives the conversation its room.
  const [empty, setEmpty] = useState(screenEmpty());
  useEffect(() => onScreenShown(() => setEmpty(screenEmpty())), []);
  // The page the app on screen is published as, learnt as the Share menu opens.
  const [webPage, setWebPage] = useState<AppPage | null>(null);
  const [waiting, setWaiting] = useState(inboxCount());
  useEffect(() => onInboxCount(setWaiting), []);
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
        { id: "publish", label: t("filemenu.publish"), run: () => void cmdPublish(commands) },
        { id: "interactive", label: t("filemenu.interactive"), run: () => cmdMakeInteractive() },
        { id: "unpublish", label: t("filemenu.unpublish"), run: () => void cmdUnpublishApp(commands) },
        { id: "settings", label: t("menu.settings"), run: () => openSettingsCard(commands) },
        { id: "add_files", label: t("files.add_menu"), run: () => void addFilesFromDialog(commands, listen, sayFiles) },
        { id: "import_apps", label: t("filemenu.import_apps"), run: () => void importAppsArchive(commands, listen) },
        {
          id: "export_apps",
          label: t("filemenu.export_apps"),
          run: () => void openLibraryCard(commands, { exporting: true }),
        },
        { id: "export_database", label: t("filemenu.export_database"), run: () => void exportDatabase(commands) },
        { id: "import_database", label: t("filemenu.import_database"), run: () => importDatabase(commands, listen) },
        { id: "add_database", label: t("filemenu.add_database"), run: () => void addAnotherDatabase(commands) },
        ...(role === "administrator"
          ? [{ id: "export_gallery", label: t("filemenu.export_gallery"), run: () => void exportGallery(commands) }]
          : []),
      ],
    },
    editMenu(commands),
    {
      ...shareMenu(
        commands,
        waiting,
        [
          { id: "share_web", label: t("sharemenu.web"), run: () => void cmdPublish(commands) },
          { id: "published", label: t("published.heading"), run: () => void cmdPublishedApps(commands) },
          { id: "gallery", label: t("menu.gallery"), run: () => openGalleryCard(commands) },
        ],
        // Asked for as the menu opens: last, so the items above stay put.
        webPageItems(commands, webPage),
      ),
      onOpen: () => void shownWebPage(commands).then(setWebPage),
    },
    {
      id: "view",
      label: t("menu.view"),
      items: [
        { id: "allowed_domains", label: t("menu.allowed_domains"), run: () => openAllowedDomainsCard(commands) },
        { id: "account", label: t("menu.account"), run: () => openAccountCard(commands) },
        ...(accountItem === "sign_in"
          ? [{ id: "sign_in", label: t("menu.sign_in"), run: () => void openSignInCard(commands) }]
          : []),
        ...(accountItem === "sign_out"
          ? [{ id: "sign_out", label: t("menu.sign_out"), run: () => void signOut(commands) }]
          : []),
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
        { id: "soundfonts", label: t("menu.soundfonts"), run: () => void openSoundfontsCard(commands, listen) },
        { id: "privacy_log", label: t("privacy_log.menu"), run: () => void openPrivacyLogCard(commands) },
        { id: "connectors", label: t("menu.connectors"), run: () => openConnectorsCard(commands) },
        { id: "speech", label: t("menu.speech"), run: () => void openSpeechCard(commands) },
      ],
    },
    groupsMenu(commands),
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
                <TutorialButton commands={commands} frames={frameHost} />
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
      <NoticeLines />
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
void clearGoneAppSpaces();
const focusKeeper = createFocusKeeper();
const frameHost = createFrameHost({
  invoke: (name, args) => frameInvoke(name, args as Record<string, unknown>),
  storage: window.localStorage,
  frontTask: () => frontTask(),
  language: () => interfaceLanguage(),
  theme: () => themeSync.pushed(),
  // Only the app in front answers, and the front task is this window's one.
  startTurn: (_task, text) => sendRequest(text, text).then(() => undefined),
  pageOperations: () => toolLists(commands).then((lists) => lists.page_operations),
  openBrowser: (task, url) => openBrowserView(task, url),
  openApp: (task, id) => openAppFromPage(task, id),
  onKey: (key) => pageKey(key),
  onFocusTaken: () => focusKeeper.taken(),
});
listen("midi://event", (payload) => frameHost.midiEvent(payload));
setSoundfontNotifier(() => frameHost.sendSoundfont());
// A page's offered listening model: how far its download is, its end or why it failed.
listen("speech://offer", (payload) => {
  const flash = offerFlash(payload);
  toast(flash.text, { error: flash.error });
});
// The app in window 0 of a task as it looks now, for printing.
const windowSnapshot = (task: number): Promise<string | null> => {
  const frame = document.querySelector<HTMLIFrameElement>(
    `.task-stage[data-task="${task}"] .pane[data-window="0"] iframe`,
  );
  return frame ? frameHost.snapshot(frame) : Promise.resolve(null);
};
installDesktopWidgetEvents(commands, listen);
// The gallery picture of the app in window 0 of a task, drawn by its page.
setShareCapture((task) => {
  const frame = document.querySelector<HTMLIFrameElement>(
    `.task-stage[data-task="${task}"] .pane[data-window="0"] iframe`,
  );
  return frame ? frameHost.capture(frame) : Promise.resolve(null);
});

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
      name !== command
        ? client.call(name, args)
        : new Promise((resolve, reject) => {
            held.push({
              name,
              release: () => {
                const answer = client.call(name, args);
                answer.then(resolve, reject);
                return answer
                  .then(
                    () => undefined,
                    () => undefined,
                  )
                  .then(() => new Promise<void>((r) => setTimeout(r, 0)));
              },
            });
          });
    return held;
  };
  window.doskelListen = (name) => {
    const heard: unknown[] = [];
    listenAny(name, (payload) => heard.push(payload));
    return heard;
  };
}

const root = document.getElementById("root")!;
const earlyToken = window.__doskelEarlyToken;
// The token is kept where the page's other scripts keep it, not on the window.
delete window.__doskelEarlyToken;
const sessionToken = earlyToken
  ? earlyToken.then((answer) => (answer.ok ? answer.value : Promise.reject(answer.value)))
  : invokeCommand("get_session_token", {});
sessionToken.then(
  async (token) => {
    client.setToken(String(token));
    client.setOnLocked(() => offerUnlock(commands));
    installErrorReports(quietCommands);
    // Both questions go out together. The first frame is already in the
    // person's language; the shown tasks apply as soon as they answer.
    await Promise.all([
      refreshStatus(commands)
        .then(languageReady)
        .catch(() => undefined),
      restoreShownTasks(commands),
    ]);
    reportOpenTasks(commands);
    render(
      <Localized>
        <App />
      </Localized>,
      root,
    );
    installApprovals(commands, listen);
    watchConfirmation(commands);
    startInboxWatch(commands);
    startDataModule(commands);
    followStatus(currentStatus());
    onStatus(() => followStatus(currentStatus()));
    void commands
      .take_notices({})
      .then(showNotices)
      .catch(() => undefined);
    void checkUpdateAtStart(commands, listen);
  },
  (error) => {
    client.tokenFailed(error);
    render(<RestartMessage />, root);
  },
);

// The typed command API: every command the front end calls, declared once
// with its name, its argument and its answer. Cards call
// `commands.set_language({ language })`; a name that is not declared here,
// or an argument of the wrong shape, fails `npm run typecheck`.
//
// The session token is not part of any argument: the main window's client
// adds it to every call (lib/client.ts).
import type { DebugEvent } from "../debug/feed";
import type { CommandFaults, Holds, NoFaults } from "./command_keys";
import { command, type AppSummary, type AppsPage, type AppsQuery, type ListedApp, type OpenedApp } from "./api_records";
import { ACCOUNT_COMMANDS } from "./account_api";
import { SHARE_COMMANDS } from "./share_api";
import { GALLERY_COMMANDS } from "./gallery_api";
import { HISTORY_COMMANDS } from "./history_api";
import { SHARING_COMMANDS } from "./sharing_api";
import { PRIVACY_LOG_COMMANDS } from "./privacy_log_api";
import { SOUNDFONT_COMMANDS } from "./soundfonts_api";
import { SPEECH_COMMANDS } from "./speech_api";
import { CONNECTOR_COMMANDS } from "./connectors_api";
import { LIBRARY_TRANSFER_COMMANDS } from "./library_transfer_api";
import { CONNECTOR_REVIEW_COMMANDS } from "./connector_review_api";
import type { CustomTheme } from "./theme_engine";
import type { ScreenView } from "../stage/tiling";
import { VFILE_COMMANDS, type VFile } from "./vfiles_api";
import { SITE_COMMANDS } from "./site_api";

// The app records are answered by many lists; the cards take them from here.
export type { AppSummary, AppsPage, AppsQuery, ListedApp, OpenedApp };

export type ProviderEntry = {
  id: string;
  label: string;
  custom: boolean;
  needs_key: boolean;
  logged_in: boolean;
  base_url: string;
  default_base_url: string;
  model: string | null;
  max_steps: number;
};

// One model of a provider's list.
export type ModelInfo = { id: string; name: string };

// What window 0 of a task shows, as the back end reads it.
export type ScreenRecord =
  { kind: "widget"; id: string; title: string } | { kind: "text"; text: string } | { kind: "url"; url: string };

export type ChatTurn = { question: string; answer: string };

// What the main window showed of its tasks, kept by the back end: each
// turn's request and end, the running turn's answer so far as its events,
// and each task's screen as the stage keeps it.
export type ShownTurn = {
  request: string | null;
  state: "running" | "done" | "error" | "stopped";
  error: string;
  events: { name: string; payload: Record<string, unknown> }[];
};
export type ShownTasks = {
  tasks: number[];
  front: number;
  highest: number;
  shown: { task: number; turns: ShownTurn[]; screen: ScreenView }[];
};

// A folder of the computer shared under a short name.
export type SharedFolder = { name: string; path: string };
// A stored file as the back end answers it.
export type StoredFile = VFile;
// What became of files picked or imported: counts and "<name>: <error>" lines.
export type IntakeReport = { added: number; duplicates: number; failed: string[] };
// A folder or archive brought in whole; `folder` received the tree.
export type ImportReport = IntakeReport & { skipped: number; folder: number };
export type AppImportCounts = {
  added: number;
  present: number;
  skipped: number;
  // How far an import got that was stopped or ended by an error.
  done?: number;
  total?: number;
  stopped?: boolean;
  error?: string;
};

export type AuthState = {
  required: boolean;
  signed_in: boolean;
  user: { id: string; email: string; name: string; role: string } | null;
  providers: string[];
};

// The status view: the state of the system that the front end
// keeps and redraws from.
export type StatusView = {
  version: string;
  provider: string | null;
  provider_label: string | null;
  model: string | null;
  base_url: string | null;
  effort: string;
  multitask: boolean;
  auto_fix: boolean;
  coach: boolean;
  coach_ask: boolean;
  coach_clarifier: boolean;
  stub_app_images: boolean;
  ratings: boolean;
  chat: boolean;
  mail: boolean;
  error_reports: boolean;
  inbox_check_minutes: number;
  web_image_kb: number;
  language: string | null;
  logged_in: boolean;
  ready: boolean;
  busy: boolean;
  providers: ProviderEntry[];
  default_max_steps: number;
  official_login: boolean;
  own_login: boolean;
  server_model: string | null;
  model_from_server: boolean;
  model_chosen: boolean;
  unconfirmed: boolean;
  own_clarifier: { name: string; endpoint: string; model: string } | null;
  clarifier_model: string | null;
  config_path: string;
  storage: string;
  storage_location: string;
  api_url: string | null;
  auth: AuthState;
  offline: boolean;
  has_account: boolean;
  me: { name: string; email: string } | null;
  role: string;
  // The language the interface is drawn in: the setting, or with none the
  // desktop's language mapped to the nearest interface language.
  interface_language: string;
};

// What the prompts panel shows, filled by the main window.
export type PromptsItem = { p: string; follow: boolean } | { credit: string };
export type PromptsContent = {
  title: string;
  sub: string;
  items: PromptsItem[];
  labels: { copy: string; copied: string; copy_failed: string; use: string; close: string };
  theme: { tokens: Record<string, string>; dark: boolean };
  reduced: boolean;
};

// The settings view, read by the settings and account cards.
export type SettingsView = {
  window_columns: number;
  saved_apps: number;
  library_path: string;
  storage: string;
  allowed_hosts: string[];
  max_upload_mb: number;
};

// What `count_files` and `clear_files` answer.
export type FileCounts = { files: number; folders: number };

// What `check_update` answers when a newer version is announced.
export type UpdateOffer = { current: string; latest: string; url: string; notes: string; required: boolean };

// A typed request and what it carries; every key is always sent.
export type Place = { beside: number; side: "right" | "left" | "below" | "above" };
// A layout's split tree: a window number, or a split of whole percents.
export type LayoutTree = number | { split: "right" | "down"; sizes: number[]; children: LayoutTree[] };
export type LayoutEntry = { name: string; windows: number; saved: string; tree: LayoutTree };
export type OnConflict = "ask" | "replace" | "keep_both";

export type ScreenShown = { kind: "widget"; id: string; title: string };
export type AttachedDocument = { name: string; text: string };
export type AttachedImage = { media_type: string; data: string; name?: string; stored?: string };
export type SendMessageArgs = {
  task: number;
  text: string;
  widgetErrors: string[];
  skipCache: boolean;
  inWindow: boolean;
  shell: boolean;
  stats: boolean;
  scholar: boolean;
  office: boolean;
  theme: string | null;
  language: string | null;
  place: Place | null;
  window: number;
  documents: AttachedDocument[];
  images: AttachedImage[];
  sheets: number[];
  likeApps: string[];
};
// A design system as the back end lists it; gallery entries may lack
// `guide` (brief entries) and carry `owner_name`.
export type DesignColor = { name: string; value: string; use: string };
export type DesignFont = { role: string; family: string; use: string };
export type DesignSystem = {
  id: string;
  name: string;
  about: string;
  source: string;
  colors: DesignColor[];
  fonts: DesignFont[];
  guide?: string;
  builtin?: boolean;
  public?: boolean;
  owner_name?: string;
};
export type DesignSystemSpec = Pick<DesignSystem, "name" | "about" | "source" | "colors" | "fonts" | "guide">;
export type DesignChoice = { selected: string | null; skipped: boolean };
export type DesignSystemsKept = { id: string; list: DesignSystem[] };
// The prompt coach's questions for a short request, and the picks that
// answer them ([question id, choice id], in the order they were picked).
export type CoachChoice = { id: string; label: string; adds: string; chosen: boolean };
export type CoachQuestion = { id: string; text: string; multi: boolean; after: string[]; options: CoachChoice[] };
export type CoachSuggestion = { rule: string; questions: CoachQuestion[] };
export type CoachPick = [question: string, choice: string];

// The person's system prompts, as every prompt command answers them.
export type PromptListEntry = {
  id: string;
  name: string;
  builtin: boolean;
  edited: boolean;
  default: boolean;
  chars: number;
};
export type PromptList = { prompts: PromptListEntry[]; created: string | null; auto: boolean; review_parts: boolean };
// One part of a prompt as sent: a block by id, the person's own text, or both.
export type PromptPart = { block?: string | null; text?: string | null };
export type PromptPartsView = {
  id: string;
  name: string;
  builtin: boolean;
  default: boolean;
  parts: { block: string | null; text: string; edited: boolean }[];
  blocks: { id: string; title: string | null; level: number; chars: number; text: string; used_by: string[] }[];
  environment: string;
  markers: { name: string; value: string | null }[];
};
export type ModelToolsView = { off: string[]; always_on: string; unavailable: string[]; review: boolean };
// The back end's lists of names: the built-in tools a model may be offered,
// in offering order, and the operations a page may call by name.
export type ToolLists = { model_tools: string[]; page_operations: string[] };

type Switch = { enabled: boolean };

// What the account server says of the account's plan and credit; only
// `payments` is sure to be there.
export type BillingState = {
  payments: boolean;
  plan?: unknown;
  balance?: unknown;
  plan_credit?: unknown;
  bought_credit?: unknown;
};

// A question about an operation on the computer, as "approval://request"
// carries it; an empty session label offers no session choice.
export type ApprovalRequest = {
  id: string;
  task: number;
  origin: "agent" | "widget";
  title: string;
  detail: string;
  session_label: string;
};
export type ApprovalDecision = "once" | "session" | "deny";
// A saved app offered in "agent://choose": the library's app row, with its
// ranking score when the turn looked the request up in the library.
export type SavedAppOption = { id: number; title: string; prompt?: string; score?: number };
export type AppChoice = { id: string; task: number; options: SavedAppOption[]; like?: string };

// Where the in-app browser view lies, in the main page's CSS pixels from the
// top left of the main web view.
export type BrowserRect = { x: number; y: number; width: number; height: number };

// How the vault key is kept: the OS keychain, or the person's password; a
// vault in password mode is locked until the password is given. `error` says
// why keychain mode has no key.
export type VaultStatus = { mode: "keychain" | "password"; locked: boolean; error: string | null };

export const COMMANDS = {
  // Settings and status.
  get_status: command<Record<string, never>, StatusView>(),
  take_notices: command<Record<string, never>, { key: string; args: Record<string, string | number> }[]>(),
  // The main window's open tasks, and what it showed of them for a page loaded anew.
  note_open_tasks: command<{ tasks: number[]; front: number }, null>(),
  shown_tasks: command<Record<string, never>, ShownTasks>(),
  get_settings: command<Record<string, never>, SettingsView>(),
  set_multitask: command<Switch, StatusView>(),
  set_auto_fix: command<Switch, StatusView>(),
  set_coach: command<Switch, StatusView>(),
  set_coach_ask: command<Switch, StatusView>(),
  set_coach_clarifier: command<Switch, StatusView>(),
  set_stub_app_images: command<Switch, StatusView>(),
  set_error_reports: command<Switch, StatusView>(),
  set_inbox_check_minutes: command<{ minutes: number }, StatusView>(),
  set_web_image_kb: command<{ kb: number }, StatusView>(),
  set_language: command<{ language: string | null }, StatusView>(),
  set_window_columns: command<{ columns: number }, SettingsView>(),
  revoke_host: command<{ host: string }, SettingsView>(),
  // The own model login and the model.
  login: command<
    { provider: string; apiKey: string | null; baseUrl: string; name: string | null; maxSteps: number },
    StatusView
  >(),
  logout: command<Record<string, never>, StatusView>(),
  // The vault (the /security card).
  vault_status: command<Record<string, never>, VaultStatus>(),
  vault_unlock: command<{ password: string }, VaultStatus>(),
  vault_set_password: command<{ current: string; password: string }, VaultStatus>(),
  vault_remove_password: command<{ current: string }, VaultStatus>(),
  vault_reset: command<Record<string, never>, VaultStatus>(),
  use_official_login: command<Record<string, never>, StatusView>(),
  // The person's own prompt clarifier.
  clarifier_login: command<{ name: string; endpoint: string; model: string; apiKey: string | null }, StatusView>(),
  clarifier_logout: command<Record<string, never>, StatusView>(),
  probe_models: command<{ provider: string; apiKey: string | null; baseUrl: string | null }, ModelInfo[]>(),
  list_models: command<Record<string, never>, ModelInfo[]>(),
  set_model: command<{ model: string; contextWindow?: number | null }, StatusView>(),
  model_context_window: command<{ model: string }, { set: number; usual: number }>(),
  set_effort: command<{ effort: string }, StatusView>(),
  clear_library: command<Record<string, never>, SettingsView>(),
  // The account itself and its credit.
  get_avatar: command<Record<string, never>, string | null>(),
  set_avatar: command<{ picture: string | null }, null>(),
  account_usage: command<Record<string, never>, unknown>(),
  billing_status: command<Record<string, never>, BillingState>(),
  open_billing: command<Record<string, never>, null>(),
  export_my_data: command<Record<string, never>, string | null>(),
  delete_account: command<{ email: string }, StatusView>(),
  // The prompt coach.
  coach_match: command<{ request: string; lang: string; waitMs: number | null }, CoachSuggestion | null>(),
  coach_compose: command<{ request: string; suggestion: CoachSuggestion; picked: CoachPick[] }, string>(),
  // Stored files.
  count_files: command<Record<string, never>, FileCounts>(),
  clear_files: command<Record<string, never>, FileCounts>(),
  // Self-update.
  check_update: command<Record<string, never>, UpdateOffer | null>(),
  can_install_update: command<Record<string, never>, boolean>(),
  install_update: command<Record<string, never>, boolean>(),
  open_link: command<{ url: string }, null>(),
  // Error reports and feedback.
  report_error: command<{ kind: string; message: string; stack?: string; context?: string }, null>(),
  send_feedback: command<{ stars: number; message: string }, null>(),
  // The "Ask a question" panel: one question at a time about the screen.
  chat_ask: command<{ task: number; screen: ScreenRecord | null; question: string; language: string | null }, string>(),
  chat_load: command<Record<string, never>, ChatTurn[]>(),
  chat_clear: command<Record<string, never>, null>(),
  chat_delete: command<{ question: string; answer: string }, null>(),
  // Turns.
  send_message: command<SendMessageArgs, null>(),
  cancel: command<{ task: number }, null>(),
  new_conversation: command<{ task: number }, null>(),
  close_task: command<{ task: number }, null>(),
  // The reviews before a request: the tools and the prompt parts kept.
  resolve_tool_review: command<{ id: string; on: string[] }, null>(),
  resolve_part_review: command<{ id: string; on: number[] }, null>(),
  resolve_approval: command<{ id: string; decision: ApprovalDecision }, null>(),
  // Which saved app the person meant; null for none.
  resolve_choice: command<{ id: string; appId: number | null }, null>(),
  // Design systems.
  get_design_systems: command<Record<string, never>, DesignSystem[]>(),
  save_design_system: command<{ id: string | null; spec: DesignSystemSpec }, DesignSystem[]>(),
  delete_design_system: command<{ id: string }, DesignSystem[]>(),
  copy_design_system: command<{ id: string; name: string }, DesignSystemsKept>(),
  get_design_system_choice: command<Record<string, never>, DesignChoice>(),
  set_design_system_choice: command<{ selected?: string | null; skipped?: boolean }, DesignChoice>(),
  set_design_system_public: command<{ id: string; public: boolean }, DesignSystem[]>(),
  public_design_systems: command<Record<string, never>, DesignSystem[]>(),
  public_design_system: command<{ id: string }, DesignSystem | null>(),
  use_public_design_system: command<{ id: string }, DesignSystemsKept>(),
  // System prompts and model tools.
  list_system_prompts: command<Record<string, never>, PromptList>(),
  set_default_system_prompt: command<{ id: string }, PromptList>(),
  create_system_prompt: command<{ name: string }, PromptList>(),
  copy_system_prompt: command<{ id: string; name: string }, PromptList>(),
  rename_system_prompt: command<{ id: string; name: string }, PromptList>(),
  delete_system_prompt: command<{ id: string }, PromptList>(),
  set_prompt_mode: command<{ auto: boolean }, PromptList>(),
  set_prompt_parts_review: command<{ review: boolean }, PromptList>(),
  get_prompt_parts: command<{ id?: string | null }, PromptPartsView>(),
  set_prompt_parts: command<{ id: string; parts: PromptPart[] }, PromptPartsView>(),
  get_model_tools: command<Record<string, never>, ModelToolsView>(),
  set_model_tools: command<{ off: string[] }, ModelToolsView>(),
  set_model_tools_review: command<{ review: boolean }, ModelToolsView>(),
  tool_lists: command<Record<string, never>, ToolLists>(),
  test_prompts: command<
    { task: number; prompt: string; parallel: boolean; text: string; language: string | null },
    null
  >(),
  // Custom and public themes.
  get_custom_themes: command<{ local: CustomTheme[] }, CustomTheme[]>(),
  delete_custom_theme: command<{ id: string }, CustomTheme[]>(),
  set_custom_theme_public: command<{ id: string; public: boolean }, CustomTheme[]>(),
  public_themes: command<Record<string, never>, CustomTheme[]>(),
  public_theme: command<{ id: string }, CustomTheme | null>(),
  // The windows of a task's screen.
  add_window: command<{ task: number; place: Place }, number>(),
  cancel_split: command<{ task: number }, null>(),
  close_in_window: command<{ task: number; index: number }, null>(),
  close_window: command<{ task: number; index: number }, null>(),
  move_window: command<{ task: number; window: number; place: Place }, null>(),
  swap_windows: command<{ task: number; a: number; b: number }, null>(),
  resize_split: command<{ task: number; path: number[]; sizes: number[] }, null>(),
  take_app: command<{ task: number; to: number; from: number; widget: string; title?: string | null }, null>(),
  set_aside_app: command<
    { task: number; index: number; into: number; widget?: string | null; title?: string | null },
    null
  >(),
  // Saved layouts.
  layout_list: command<Record<string, never>, LayoutEntry[]>(),
  layout_save: command<{ task: number; screen: ScreenShown; name: string; onConflict: OnConflict }, string | null>(),
  layout_save_design: command<{ name: string; tree: LayoutTree; onConflict: OnConflict }, string | null>(),
  layout_delete: command<{ name: string }, string>(),
  layout_restore: command<{ text: string }, { name: string; renamed: boolean }>(),
  layout_unsaved_tiles: command<{ task: number }, boolean>(),
  layout_open: command<{ task: number; name: string }, { prompt: string }>(),
  layout_open_design: command<{ task: number; tree: LayoutTree }, { prompt: string }>(),
  layout_import: command<Record<string, never>, { name: string; renamed: boolean } | null>(),
  layout_export: command<{ name: string }, string | null>(),
  // A library app on a task's screen: fresh, or into window n.
  open_from_cache: command<{ task: number; id: number; window?: number | null }, OpenedApp>(),
  task_app: command<{ task: number }, number | null>(),
  // Single apps as files: a path answered, or null when the dialog was cancelled.
  save_app: command<{ task: number; screen: ScreenRecord }, string | null>(),
  export_app: command<{ id: number }, string | null>(),
  export_answer: command<{ task: number; screen: ScreenRecord }, string | null>(),
  open_app: command<{ task: number }, OpenedApp | null>(),
  import_app_pick: command<Record<string, never>, { path: string; title: string; prompt: string } | null>(),
  import_app_save: command<{ path: string; keyword: string }, string>(),
  open_sample: command<{ task: number; sample: string; prompt: string }, OpenedApp>(),
  // The details and the code of the app on a task's screen.
  rename_current_app: command<{ task: number; title: string }, string>(),
  set_app_category: command<{ id: number; category: string }, boolean>(),
  set_current_app_category: command<{ task: number; category: string }, boolean>(),
  set_current_app_thumb: command<{ task: number; thumb: string }, null>(),
  set_current_app_completed: command<{ task: number; completed: boolean }, boolean>(),
  current_app_completed: command<{ task: number }, boolean>(),
  duplicate_current_app: command<{ task: number; title: string }, { id: number; title: string }>(),
  app_citations: command<{ task: number }, { title: string; citations: unknown[] }>(),
  save_to_cache: command<{ task: number; screen: ScreenRecord }, { title: string; added: boolean }>(),
  current_app_source: command<{ task: number }, string>(),
  save_current_app_source: command<{ task: number; html: string }, OpenedApp | null>(),
  // The model asked about the app on screen; the explanation streams as
  // "explain://text" {id: the stream given, text: all of it so far}.
  suggest_app_name: command<{ task: number }, string>(),
  explain_current_app: command<{ task: number; language: string | null; stream: string }, string>(),
  // The library window: pages of apps, their pictures and the categories.
  list_apps_page: command<{ query: AppsQuery }, AppsPage>(),
  app_thumbs: command<{ ids?: number[] | null }, Record<string, string>>(),
  app_thumb_revs: command<Record<string, never>, Record<string, string>>(),
  list_categories: command<Record<string, never>, string[]>(),
  // The program's end and full screen.
  quit: command<Record<string, never>, null>(),
  get_run_at_startup: command<Record<string, never>, boolean>(),
  set_run_at_startup: command<Switch, boolean>(),
  list_apps: command<Record<string, never>, ListedApp[]>(),
  desktop_widget_add: command<{ task: number }, null>(),
  desktop_widget_shared_done: command<{ id: number; value: unknown; error: string | null }, null>(),
  toggle_fullscreen: command<Record<string, never>, boolean>(),
  // The prompts panel; load, show and close come from the panel itself and
  // carry no token.
  prompts_window_open: command<{ content: PromptsContent }, null>(),
  prompts_window_dismiss: command<Record<string, never>, null>(),
  prompts_window_load: command<Record<string, never>, { content: PromptsContent | null; transparent: boolean }>(),
  prompts_window_show: command<Record<string, never>, null>(),
  prompts_window_close: command<Record<string, never>, null>(),
  // The in-app browser view laid over the stage.
  browser_open: command<{ url: string; rect: BrowserRect }, string>(),
  browser_nav: command<{ action: "back" | "forward" | "reload" }, null>(),
  browser_bounds: command<{ rect: BrowserRect }, null>(),
  browser_visible: command<{ visible: boolean }, null>(),
  browser_close: command<Record<string, never>, null>(),
  // The debug window; these two carry no token.
  debug_backlog: command<Record<string, never>, DebugEvent[]>(),
  debug_clear: command<Record<string, never>, null>(),
  // Shared folders of the computer, and files brought into the stored files;
  // "vfile_drop" takes its file as a raw body (lib/file_drop.ts).
  pick_folder: command<Record<string, never>, string | null>(),
  get_folders: command<Record<string, never>, SharedFolder[]>(),
  add_folder: command<{ name: string; path: string }, SharedFolder[]>(),
  remove_folder: command<{ name: string }, SharedFolder[]>(),
  vfiles_add: command<{ folder?: number | null; progress?: string | null }, IntakeReport>(),
  vfile_convert_heic: command<{ id: number }, StoredFile>(),
  vfile_picture: command<{ id: number }, { mime: string; data: string }>(),
  ...HISTORY_COMMANDS,
  ...SHARING_COMMANDS,
  // The system's print dialog on what a task shows; `html` is the app's snapshot.
  export_pdf: command<{ task: number; screen: ScreenRecord; html?: string }, null>(),
  ...VFILE_COMMANDS,
  ...PRIVACY_LOG_COMMANDS,
  ...SOUNDFONT_COMMANDS,
  ...CONNECTOR_COMMANDS,
  // A picked folder into the stored files ("vfile_drop_zip" takes a dropped
  // archive as a raw body), and a picked archive of apps into the library.
  vfiles_import_folder: command<{ folder?: number | null; progress?: string | null }, ImportReport | null>(),
  import_apps_zip: command<{ progress?: string | null }, AppImportCounts | null>(),
  stop_apps_import: command<{ progress: string }, null>(),
  ...LIBRARY_TRANSFER_COMMANDS,
  ...CONNECTOR_REVIEW_COMMANDS,
  ...ACCOUNT_COMMANDS,
  ...SITE_COMMANDS,
  ...SHARE_COMMANDS,
  ...SPEECH_COMMANDS,
  ...GALLERY_COMMANDS,
};

export type Commands = typeof COMMANDS;
// Every name is a command of the table and takes the keys its handler
// declares (lib/generated/commands.ts).
export type CommandsAgree = Holds<NoFaults<CommandFaults<Commands>>>;
export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N]["args"];
export type AnswerOf<N extends CommandName> = Commands[N]["answer"];

// A command without arguments may be called without an argument object.
type Params<A> = Record<string, never> extends A ? [args?: A] : [args: A];

export type Api = { readonly [N in CommandName]: (...args: Params<ArgsOf<N>>) => Promise<AnswerOf<N>> };

// The way calls leave the page: a name and an argument object in, the
// answer or a rejection with the error text out.
export type Transport = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// The typed API over a transport: one function per declared command.
export function commandsOver(send: Transport): Api {
  const api: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> = {};
  for (const name of Object.keys(COMMANDS)) api[name] = (args = {}) => send(name, args);
  return Object.freeze(api) as unknown as Api;
}

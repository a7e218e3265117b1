// The commands of an app's versions, the trash and the request history,
// declared once with their argument and answer types; lib/api.ts takes them
// into the one command table.
import { command, type AppSummary, type OpenedApp } from "./api_records";

export type VersionKind = "created" | "refined" | "edited" | "restored" | "migrated";
export type VersionSummary = {
  id: number;
  version: number;
  kind: VersionKind;
  request: string;
  title: string;
  html_bytes: number;
  lines_added: number;
  lines_removed: number;
  provider: string;
  model: string;
  restored_from: number | null;
  created_at: number;
  current: boolean;
};
// Who published an app copied from the public gallery.
export type VersionOrigin = { owner_name: string; created_at: number; rating: number | null; ratings: number };
export type VersionList = {
  app_id: number;
  title: string;
  prompt: string;
  versions: VersionSummary[];
  shared_prompts?: unknown;
  origin?: VersionOrigin;
};
export type DiffLine = { tag: "+" | "-" | " " | "~"; text: string; old: number | null; new: number | null };
export type VersionDiff = { version: number; against: number | null; lines: DiffLine[] };

export type DeleteOutcome = { app_id: number; version_id: number | null; title: string; promoted: number | null };
export type DeletedItem = {
  app_id: number;
  version_id: number | null;
  version: number | null;
  title: string;
  prompt: string;
  deleted_at: number;
  versions: number;
};

export type PromptCost = { ms: number; tokens: number; model?: string };
export type PromptThread = { text: string; follow_ups: string[]; costs: Record<string, PromptCost> };
// What the suggestions are picked from: the earlier requests, and the saved
// apps the library picked for the typed text.
export type SuggestData = { prompts: string[]; apps: AppSummary[] };

type Task = { task: number };
type TrashItem = { appId: number; versionId: number | null };

export const HISTORY_COMMANDS = {
  // The versions of the app on a task's screen.
  app_versions: command<Task, VersionList>(),
  app_version_diff: command<Task & { version: number }, VersionDiff>(),
  app_version_preview: command<Task & { version: number }, string>(),
  app_version_restore: command<Task & { version: number }, OpenedApp>(),
  app_step: command<Task & { delta: number }, OpenedApp | null>(),
  // Deleting, the trash and restoring.
  delete_current_app: command<Task, DeleteOutcome>(),
  undo_delete_app: command<Task & TrashItem, OpenedApp>(),
  deleted_apps: command<Record<string, never>, DeletedItem[]>(),
  restore_deleted_app: command<TrashItem, string>(),
  purge_deleted_app: command<TrashItem, boolean>(),
  purge_all_deleted_apps: command<Record<string, never>, number>(),
  delete_app: command<{ id: number }, boolean>(),
  take_gone_apps: command<Record<string, never>, number[]>(),
  // The request history and the message box's suggestions.
  get_prompt_threads: command<Record<string, never>, PromptThread[]>(),
  delete_prompt: command<{ text: string; thread: boolean }, number>(),
  get_suggest_data: command<Record<string, never>, { prompts: string[] }>(),
  // Saved apps whose title holds the typed text, most recent first, each
  // request once.
  suggest_apps: command<{ typed: string; limit: number }, AppSummary[]>(),
};

// What every command list (lib/api.ts and the lib/*_api.ts lists it takes
// in) shares: the way a command is declared, and the app records several
// of the lists answer.

// A command's declaration: its argument type and its answer type. The value
// is never used; only its type is.
export type Command<Args, Answer> = { readonly args: Args; readonly answer: Answer };
export const command = <Args = Record<string, never>, Answer = null>() => ({}) as Command<Args, Answer>;

// One app of the library as the listing commands send it.
export type AppSummary = {
  id: number;
  title: string;
  prompt: string;
  use_count: number;
  created_at: number;
  last_used_at: number;
  language: string | null;
  public: boolean;
  downloaded: boolean;
  category: string | null;
  design_system: string | null;
  completed: boolean;
};
// A saved app as the library lists it.
export type ListedApp = AppSummary;
export type AppsQuery = {
  limit?: number | null;
  offset?: number;
  q?: string;
  category?: string;
  kind?: "all" | "mine" | "downloaded";
  sort?: "recent" | "used" | "newest" | "name";
};
export type AppsPage = { apps: AppSummary[]; next: number | null; total: number; all: number };
// An app put on a task's screen: its title, its request and its file.
export type OpenedApp = { title: string; prompt: string; path: string };

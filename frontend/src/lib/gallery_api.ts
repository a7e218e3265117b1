// The public gallery's commands, declared once with their argument and
// answer types; lib/api.ts takes them into the one command table.
import { command, type OpenedApp } from "./api_records";

// One app of the gallery as the server lists it.
export type PublicApp = {
  owner: string;
  owner_name: string;
  mine: boolean;
  id: number;
  title: string;
  prompt: string;
  updated: number;
  created_at: number;
  rating: number | null;
  ratings: number;
  thumb_rev: string | null;
  thumb: string | null;
  category: string | null;
  design_system: string | null;
  description: string | null;
};

export type PublicQuery = {
  limit?: number | null;
  cursor?: string | null;
  q?: string;
  category?: string;
  design?: string;
  owner?: string;
  sort?: "" | "rating" | "ratings" | "name";
  hide_mine?: boolean;
};

// One page of the gallery; `ratings` says whether the server takes ratings,
// `can_report` whether reporting and blocking are open to this client.
export type PublicPage = {
  apps: PublicApp[];
  next: string | null;
  total: number;
  all: number;
  mine: number;
  designs: string[];
  ratings: boolean;
  can_report: boolean;
};

// One account's rating of a gallery app.
export type AppRating = {
  user_id: string;
  user_name: string;
  stars: number;
  comment: string;
  updated: number;
  mine: boolean;
};

// The gallery app behind a task's screen and how it is rated.
export type CurrentRating = {
  owner: string;
  id: number;
  rating: number;
  ratings: number;
  mine: AppRating | null;
  own: boolean;
  owner_name: string | null;
};

export const GALLERY_COMMANDS = {
  list_public_apps: command<{ query: PublicQuery }, PublicPage>(),
  public_app_thumb: command<{ owner: string; id: number }, string | null>(),
  open_public_app: command<
    {
      task: number;
      owner: string;
      id: number;
      prompt: string;
      by?: string | null;
      thumb?: string | null;
      window?: number | null;
    },
    OpenedApp
  >(),
  // Stars 0 withdraw the person's rating.
  rate_public_app: command<{ owner: string; id: number; stars: number; comment: string }, null>(),
  list_app_ratings: command<{ owner: string; id: number }, AppRating[]>(),
  current_app_rating: command<{ task: number }, CurrentRating | null>(),
  // The app on a task's screen in the gallery: null without a library app.
  current_app_public: command<{ task: number }, boolean | null>(),
  current_app_description: command<{ task: number }, string>(),
  // A null description keeps the one there is; making private uses neither
  // the picture, the description nor the requests' flag.
  set_current_app_public: command<
    { task: number; public: boolean; thumb?: string | null; prompts: boolean; description?: string | null },
    boolean
  >(),
  // The terms: null when nobody is signed in or the server keeps none.
  terms_state: command<Record<string, never>, { agreed: boolean } | null>(),
  agree_to_terms: command<Record<string, never>, null>(),
  // The server's list of the people the account blocked, as it came.
  blocked_people: command<Record<string, never>, unknown>(),
  block_person: command<{ user: string; block: boolean }, null>(),
  report_public_app: command<
    { owner: string; id: number; reason: string; message: string; userId?: string | null },
    null
  >(),
  // The tutorial's built-in page, registered anew for the task: its id.
  tutorial_app: command<{ task: number }, string>(),
  // Null when the save dialog was cancelled.
  export_gallery_zip: command<Record<string, never>, { path: string; n: number } | null>(),
};

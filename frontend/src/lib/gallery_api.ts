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
  // Null when the save dialog was cancelled.
  export_gallery_zip: command<Record<string, never>, { path: string; n: number } | null>(),
};

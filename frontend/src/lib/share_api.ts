// The commands of groups, the inbox, sending apps and opening links,
// declared once with their argument and answer types; lib/api.ts takes them
// into the one command table.
import { command } from "./api_records";

// One app waiting in the inbox, as `inbox_list` answers it.
export type InboxItem = {
  id: number;
  from_name: string;
  from_email: string;
  title: string;
  prompt: string;
  note: string;
  sent_at: number;
  thumb: string | null;
  gun?: string;
};

export type Method = "GET" | "PUT" | "POST" | "PATCH" | "DELETE";

// A published page of the app on a task's screen; `gun` its shared-data space.
export type AppPage = {
  slug: string;
  title: string;
  url: string | null;
  app_id: number | null;
  gun?: { owner: string; uid: string } | null;
};

export const SHARE_COMMANDS = {
  group_call: command<{ method: Method; path: string; body?: unknown }, unknown>(),
  group_share_current_app: command<{ task: number; group: string }, null>(),
  group_app_open: command<
    { group: string; owner: string; app: number; mine: boolean },
    { app_id: number; title: string }
  >(),
  inbox_list: command<{ pictures?: boolean | null }, InboxItem[]>(),
  inbox_thumb: command<{ id: number }, string | null>(),
  inbox_accept: command<{ id: number }, { app_id: number; title: string }>(),
  inbox_decline: command<{ id: number }, null>(),
  notify_inbox: command<{ title: string; body: string }, boolean>(),
  send_current_app: command<{ task: number; to: string; note: string; gun?: string | null }, null>(),
  send_email: command<{ to: string[]; subject: string; body: string }, null>(),
  open_in_system_browser: command<{ url: string }, null>(),
  open_email: command<{ url: string }, null>(),
  // The people the account blocked, as the server lists them, and unblocking one.
  blocked_people: command<Record<string, never>, unknown>(),
  block_person: command<{ user: string; block: boolean }, null>(),
};

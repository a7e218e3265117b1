// The account site's commands: the handle, publishing the app on a task's
// screen as a page, the pages listed with the library app each came from,
// and taking a page down. lib/api.ts takes them into the one command table.
import { command } from "./api_records";

// A page's shared-data space on the peer relay.
export type SiteSpace = { owner: string; uid: string };

// A page as the account's site lists it, with the library app it was
// published from (null when not known here or no longer in the library).
export type PublishedPage = {
  slug: string;
  title: string;
  published_at: number;
  url: string | null;
  gun: SiteSpace | null;
  app_id: number | null;
};

// The page just published: `app` is the app's shared-data uid, `gun`
// whether the page got a shared-data space.
export type PublishAnswer = {
  slug: string;
  title: string;
  published_at: number;
  url: string | null;
  app: string | null;
  gun: boolean;
};

export type PublishArgs = {
  task: number;
  slug: string;
  title?: string | null;
  // Picture keys: "file:<id>", "folder:<json>", "web:<url>".
  pictures?: string[] | null;
  files?: number[] | null;
  gunOwner?: string | null;
};

export const SITE_COMMANDS = {
  publish_set_handle: command<{ handle: string }, string>(),
  publish_current_app: command<PublishArgs, PublishAnswer>(),
  unpublish_page: command<{ slug: string; deleteData?: boolean | null }, null>(),
  published_pages: command<Record<string, never>, { pages: PublishedPage[] }>(),
  current_app_pages: command<{ task: number }, PublishedPage[]>(),
};

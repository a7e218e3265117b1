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

// One picture the page would carry, as the status lists it.
export type PublishPicture = {
  key: string;
  kind: "file" | "folder" | "web";
  name: string;
  size: number | null;
  checked: boolean;
};

export type SharedCollection = { read: string; write: string; perVisitor: number; max?: number };
export type SharedDeclaration = { collections: Record<string, SharedCollection> } | { error: string };

// What the Publish dialog is told before anything is sent.
export type PublishStatus = {
  handle: string | null;
  suggested: string;
  handle_suggestion: string | null;
  title: string;
  pages: Omit<PublishedPage, "app_id">[];
  site: string;
  pictures: PublishPicture[];
  choose: boolean;
  left_out: number;
  kept: boolean;
  limit: number;
  shared: SharedDeclaration | null;
  gun: boolean;
};

// The page as it would be published, put into the preview slot under `id`,
// and the pictures it carries with their cleaned bytes in `data`.
export type PreviewFile = {
  id: number;
  name: string;
  mime: string;
  size: number;
  created_at: number;
  data: string;
  sha256?: string;
};
export type PreviewFolderFile = {
  folder: string;
  path: string;
  mime: string;
  size: number;
  modified: number;
  data: string;
};
export type PreviewFetched = { url: string; mime: string; size: number; data: string };
export type PublishPreview = {
  id: string;
  files: PreviewFile[];
  folders: PreviewFolderFile[];
  fetched: PreviewFetched[];
};

export const SITE_COMMANDS = {
  publish_status: command<{ task: number }, PublishStatus>(),
  publish_preview: command<
    { task: number; pictures?: string[] | null; files?: number[] | null; kept?: boolean | null },
    PublishPreview
  >(),
  publish_picture_preview: command<{ key: string }, string>(),
  publish_set_handle: command<{ handle: string }, string>(),
  publish_current_app: command<PublishArgs, PublishAnswer>(),
  unpublish_page: command<{ slug: string; deleteData?: boolean | null }, null>(),
  published_pages: command<Record<string, never>, { pages: PublishedPage[] }>(),
  current_app_pages: command<{ task: number }, PublishedPage[]>(),
};

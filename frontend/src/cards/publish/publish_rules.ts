// The Publish dialog's rules that hold without a window: what a page name
// and an access code may be, how sizes are written, and the size of a
// picture that came as a data address.
import type { PublishStatus, SharedCollection } from "../../lib/site_api";

export const MAX_NAME = 60;
export const MAX_HANDLE = 30;
export const MAX_TITLE = 120;
export const DEFAULT_LIMIT = 5 * 1024 * 1024;
export const CODE_LETTERS = "abcdefghjkmnpqrstuvwxyz23456789";
export const ARM_MS = 3000;

export const validPageName = (name: string): boolean => /^[A-Za-z0-9_-]{1,60}$/.test(name.trim());

// Empty, or 4 to 40 characters.
export const validAccessCode = (code: string): boolean => code.length === 0 || (code.length >= 4 && code.length <= 40);

export function suggestAccessCode(random: () => number = Math.random): string {
  let code = "";
  for (let i = 0; i < 6; i++) code += CODE_LETTERS[Math.floor(random() * CODE_LETTERS.length)];
  return code;
}

// MB of 1,048,576 bytes: one decimal below 10 MB, none from 10 MB.
export function formatSize(bytes: number): string {
  const mb = bytes / 1_048_576;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb).toFixed(0)} MB`;
}

// The bytes a "data:…;base64,…" address holds.
export function dataUrlSize(url: string): number {
  const base64 = url.slice(url.indexOf(",") + 1);
  const padding = base64.endsWith("==") ? 2 : base64.endsWith("=") ? 1 : 0;
  return Math.floor((base64.length * 3) / 4) - padding;
}

export const pictureLimit = (status: Pick<PublishStatus, "limit">): number =>
  status.limit && status.limit > 0 ? status.limit : DEFAULT_LIMIT;

// Which sentence tells the person how a collection takes answers.
export function collectionSentence(c: SharedCollection): "members" | "owner" | "owner_private" | "public" | "private" {
  if (c.write === "members" || c.read === "members") return "members";
  if (c.write === "owner") return c.read === "public" ? "owner" : "owner_private";
  return c.read === "public" ? "public" : "private";
}

// The published page of that name (letter case aside), if any.
export const pageNamed = <P extends { slug: string }>(pages: readonly P[], name: string): P | undefined =>
  pages.find((page) => page.slug.toLowerCase() === name.trim().toLowerCase());

// The address without its scheme, as the page-name prefix shows it.
export const bareSite = (site: string): string => site.replace(/^https?:\/\//, "").replace(/\/+$/, "");

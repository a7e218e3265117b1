// The inbox watcher: while the library is kept on a reachable account server
// and the person is signed in there, it counts what waits in the inbox (apps
// sent to the person, invitations to groups, requests to join the person's
// groups), shows the count on the Share menu and tells the person about
// what is new: by the desktop's notification when they look elsewhere, in
// the window otherwise. The keys already told about are kept per computer
// in local storage, so a restart does not tell them again.
import type { Api, StatusView } from "../../lib/api";
import type { InboxItem } from "../../lib/share_api";
import { t } from "../../lib/i18n";
import { currentStatus, onStatus } from "../../lib/status";
import { toast } from "../../kit/host";

export const TOLD_KEY = "inbox.told";

export type Invitation = {
  id: number | string;
  group_name: string;
  from_name: string;
  from_email: string;
  sent_at: number;
  message?: string;
};
export type JoinRequest = {
  id: number | string;
  group_name: string;
  from_name: string;
  from_email: string;
  sent_at: number;
  note?: string;
};
export type Waiting = { invitations: Invitation[]; requests: JoinRequest[] };

// One thing that waits, under the key it is told about by.
export type WaitingThing =
  | { key: string; kind: "app"; item: InboxItem }
  | { key: string; kind: "invitation"; item: Invitation }
  | { key: string; kind: "request"; item: JoinRequest };

export function waitingThings(apps: readonly InboxItem[], waiting: Waiting): WaitingThing[] {
  return [
    ...apps.map((item): WaitingThing => ({ key: String(item.id), kind: "app", item })),
    ...waiting.invitations.map((item): WaitingThing => ({ key: `gi${item.id}`, kind: "invitation", item })),
    ...waiting.requests.map((item): WaitingThing => ({ key: `gr${item.id}`, kind: "request", item })),
  ];
}

// The server's answer to "/v1/groups/invitations" with anything missing
// read as nothing waiting.
export function readWaiting(answer: unknown): Waiting {
  const value = (answer ?? {}) as Partial<Waiting>;
  return {
    invitations: Array.isArray(value.invitations) ? value.invitations : [],
    requests: Array.isArray(value.requests) ? value.requests : [],
  };
}

// The dot's text: empty for none, "99+" above 99.
export const countLabel = (n: number): string => (n <= 0 ? "" : n > 99 ? "99+" : String(n));

const senderOf = (thing: { from_name: string; from_email: string }) => thing.from_name || thing.from_email;

// The sentence that tells about one thing.
export function thingSentence(thing: WaitingThing): string {
  const name = senderOf(thing.item);
  if (thing.kind === "app") return t("inbox.sent_you", { name, title: thing.item.title, where: t("inbox.where") });
  if (thing.kind === "invitation") return t("inbox.invited_you", { name, group: thing.item.group_name });
  return t("inbox.asks_to_join", { name, group: thing.item.group_name });
}

// The message about the things not told yet (none when nothing is new).
export function newsOf(things: readonly WaitingThing[], told: ReadonlySet<string>): string | null {
  const fresh = things.filter((thing) => !told.has(thing.key));
  if (fresh.length === 0) return null;
  return fresh.length === 1 ? thingSentence(fresh[0]) : t("inbox.several_waiting", { n: things.length });
}

export function readTold(storage: Storage): Set<string> {
  try {
    const kept = JSON.parse(storage.getItem(TOLD_KEY) ?? "[]");
    return new Set(Array.isArray(kept) ? kept.map(String) : []);
  } catch {
    return new Set();
  }
}

// The minutes between checks: the setting, 10 when unset, kept within
// 3..1440.
export function checkMinutes(setting: number | null | undefined): number {
  if (typeof setting !== "number" || !Number.isFinite(setting)) return 10;
  return Math.min(1440, Math.max(3, Math.round(setting)));
}

// Whether the inbox exists, and which one it is: the server and the account
// signed in there; null without one.
export function inboxIdentity(status: StatusView | null): string | null {
  if (!status || status.storage !== "api" || status.offline || !status.auth.signed_in) return null;
  return `${status.api_url ?? ""}\n${status.auth.user?.id ?? ""}`;
}

type Commands = Pick<Api, "inbox_list" | "group_call" | "notify_inbox">;

let commandsInUse: Commands | null = null;
let identity: string | null = null;
let minutes = 0;
// Each (re)start of the timer has its own number; an older timer's check
// schedules nothing.
let round = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
let count = 0;
const countListeners = new Set<(n: number) => void>();
let checking: Promise<void> | null = null;
let again = false;

function setCount(n: number): void {
  count = n;
  for (const listener of [...countListeners]) listener(n);
}

export const inboxCount = (): number => count;
export function onInboxCount(listener: (n: number) => void): () => void {
  countListeners.add(listener);
  return () => countListeners.delete(listener);
}

async function checkOnce(commands: Commands): Promise<void> {
  let apps: InboxItem[];
  try {
    apps = await commands.inbox_list({ pictures: false });
  } catch {
    return;
  }
  const waiting = await commands
    .group_call({ method: "GET", path: "/v1/groups/invitations" })
    .then(readWaiting, () => readWaiting(null));
  // Signed out or switched while it asked: this answer is no longer ours.
  if (inboxIdentity(currentStatus()) !== identity) return;
  const things = waitingThings(apps, waiting);
  const told = readTold(window.localStorage);
  const news = newsOf(things, told);
  window.localStorage.setItem(TOLD_KEY, JSON.stringify(things.map((thing) => thing.key)));
  setCount(things.length);
  if (!news) return;
  const shown = await commands.notify_inbox({ title: t("inbox.title"), body: news }).catch(() => false);
  if (shown !== true) toast(news);
}

// Checks now; a check asked for while one runs follows it.
export function checkInboxNow(): Promise<void> {
  const commands = commandsInUse;
  if (!commands || identity === null) return Promise.resolve();
  if (checking) {
    again = true;
    return checking;
  }
  checking = (async () => {
    do {
      again = false;
      await checkOnce(commands);
    } while (again);
    checking = null;
  })();
  return checking;
}

function schedule(myRound: number): void {
  timer = setTimeout(
    () => {
      void checkInboxNow().then(() => {
        if (myRound === round) schedule(myRound);
      });
    },
    minutes * 60 * 1000,
  );
}

// Starts from the beginning: a check at once, then one every `minutes`.
function restart(): void {
  round += 1;
  clearTimeout(timer);
  if (identity === null) {
    setCount(0);
    return;
  }
  const myRound = round;
  void checkInboxNow().then(() => {
    if (myRound === round) schedule(myRound);
  });
}

export function startInboxWatch(commands: Commands): void {
  commandsInUse = commands;
  const follow = () => {
    const status = currentStatus();
    const nowIdentity = inboxIdentity(status);
    const nowMinutes = checkMinutes(status?.inbox_check_minutes);
    if (nowIdentity === identity && nowMinutes === minutes) return;
    identity = nowIdentity;
    minutes = nowMinutes;
    restart();
  };
  onStatus(follow);
  follow();
}

// The Inbox card: the apps others sent the person, each to accept into the
// library or to decline, and the invitations to groups and the requests to
// join the person's groups, each to answer. Pictures are asked for only as
// their rows come near the visible part of the list; until then a row shows
// the title's first letter.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { InboxItem } from "../../lib/share_api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { Card, ErrorLine } from "../../kit/card";
import { errorText, toastError, useCommand } from "../../kit/command";
import { closeCard, showCard } from "../../kit/host";
import { checkInboxNow, readWaiting, type Invitation, type JoinRequest, type Waiting } from "./inbox_watch";
import { groupPaths } from "../groups/group_paths";

type Commands = Pick<
  Api,
  "inbox_list" | "inbox_thumb" | "inbox_accept" | "inbox_decline" | "group_call" | "open_from_cache"
>;

// How long a Decline waits for its second click.
export const DECLINE_CONFIRM_MS = 3000;
// Rows this close to the visible part of the list ask for their pictures.
const PICTURE_MARGIN_PX = 300;

export const formatWhen = (seconds: number): string =>
  Number.isFinite(seconds) && seconds > 0
    ? new Date(seconds * 1000).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })
    : "";

// The coloured tile with a title's first letter.
export function LetterTile({ title }: { title: string }) {
  const letter = (title.trim()[0] ?? "?").toUpperCase();
  const hue = [...title].reduce((sum, c) => (sum * 31 + c.charCodeAt(0)) % 360, 7);
  return (
    <span class="letter-tile" style={{ "--tile-hue": String(hue) }} aria-hidden="true">
      {letter}
    </span>
  );
}

function AppRow(props: {
  item: InboxItem;
  picture: string | null | undefined;
  commands: Commands;
  onOpen: (id: number) => void;
}) {
  const { item, commands } = props;
  const [accepted, setAccepted] = useState<number | null>(null);
  const [declining, setDeclining] = useState(false);
  const [gone, setGone] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const declineTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(declineTimer.current), []);

  const accept = async () => {
    setBusy(true);
    setError("");
    try {
      const answer = await commands.inbox_accept({ id: item.id });
      setAccepted(answer.app_id);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  const decline = async () => {
    if (!declining) {
      setDeclining(true);
      clearTimeout(declineTimer.current);
      declineTimer.current = setTimeout(() => setDeclining(false), DECLINE_CONFIRM_MS);
      return;
    }
    clearTimeout(declineTimer.current);
    setDeclining(false);
    setBusy(true);
    setError("");
    try {
      await commands.inbox_decline({ id: item.id });
      setGone(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  if (gone) return null;
  const from = item.from_name || item.from_email;
  return (
    <li class="inbox-row" data-item={item.id} data-kind="app">
      <span class="inbox-picture">
        {props.picture ? <img src={props.picture} alt="" /> : <LetterTile title={item.title} />}
      </span>
      <div class="inbox-text">
        <span class="inbox-title">{item.title}</span>
        <span class="inbox-from">
          {t("inbox.from", { name: from })}
          {item.sent_at ? ` · ${formatWhen(item.sent_at)}` : ""}
        </span>
        {item.note && <span class="inbox-note">{item.note}</span>}
        <ErrorLine text={error} />
      </div>
      <div class="inbox-buttons">
        {accepted !== null ? (
          <>
            <span class="inbox-done" role="status">
              {t("inbox.in_library")}
            </span>
            <button type="button" class="button primary" name="open" onClick={() => props.onOpen(accepted)}>
              {t("inbox.open")}
            </button>
          </>
        ) : (
          <>
            <button type="button" class="button" name="decline" disabled={busy} onClick={() => void decline()}>
              {declining ? t("inbox.decline_again") : t("inbox.decline")}
            </button>
            <button type="button" class="button primary" name="accept" disabled={busy} onClick={() => void accept()}>
              {t("inbox.accept")}
            </button>
          </>
        )}
      </div>
    </li>
  );
}

type Answer = "accept" | "refuse" | "block" | "approve";

export function GroupRow(props: {
  kind: "invitation" | "request";
  item: Invitation | JoinRequest;
  commands: Commands;
}) {
  const { kind, item, commands } = props;
  const [done, setDone] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const answer = async (reply: Answer) => {
    setBusy(true);
    setError("");
    try {
      const path = kind === "invitation" ? groupPaths.invitation(item.id) : groupPaths.request(item.id);
      await commands.group_call({ method: "POST", path, body: { answer: reply } });
      setDone(t(`groups.answered_${reply}`));
      void checkInboxNow();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  const from = item.from_name || item.from_email;
  const text = "message" in item ? item.message : "note" in item ? item.note : "";
  return (
    <li class="inbox-row" data-item={`${kind === "invitation" ? "gi" : "gr"}${item.id}`} data-kind={kind}>
      <span class="inbox-picture">
        <LetterTile title={item.group_name} />
      </span>
      <div class="inbox-text">
        <span class="inbox-title">
          {kind === "invitation"
            ? t("inbox.invitation_line", { name: from, group: item.group_name })
            : t("inbox.request_line", { name: from, group: item.group_name })}
        </span>
        <span class="inbox-from">{[item.from_email, formatWhen(item.sent_at)].filter(Boolean).join(" · ")}</span>
        {text && <span class="inbox-note">{text}</span>}
        <ErrorLine text={error} />
      </div>
      <div class="inbox-buttons">
        {done ? (
          <span class="inbox-done" role="status">
            {done}
          </span>
        ) : (
          <>
            <button
              type="button"
              class="button subtle"
              name="block"
              disabled={busy}
              onClick={() => void answer("block")}
            >
              {t("groups.block")}
            </button>
            <button type="button" class="button" name="refuse" disabled={busy} onClick={() => void answer("refuse")}>
              {t("groups.refuse")}
            </button>
            <button
              type="button"
              class="button primary"
              name={kind === "invitation" ? "accept" : "approve"}
              disabled={busy}
              onClick={() => void answer(kind === "invitation" ? "accept" : "approve")}
            >
              {kind === "invitation" ? t("groups.join") : t("groups.approve")}
            </button>
          </>
        )}
      </div>
    </li>
  );
}

export function InboxCard({ commands, onClose }: { commands: Commands; onClose: (open?: number) => void }) {
  const command = useCommand();
  const [apps, setApps] = useState<InboxItem[] | null>(null);
  const [waiting, setWaiting] = useState<Waiting>({ invitations: [], requests: [] });
  const [pictures, setPictures] = useState<Record<number, string | null>>({});
  const list = useRef<HTMLUListElement>(null);
  const asked = useRef(new Set<number>());

  useEffect(() => {
    command.load(commands.inbox_list({ pictures: false }), (items) => setApps(items));
    void commands
      .group_call({ method: "GET", path: "/v1/groups/invitations" })
      .then((answer) => setWaiting(readWaiting(answer)))
      .catch(() => undefined);
  }, []);

  // A row's picture once it comes within reach of the visible list.
  useEffect(() => {
    const element = list.current;
    if (!element || !apps) return;
    const rows = Array.from(element.querySelectorAll<HTMLElement>('.inbox-row[data-kind="app"]'));
    const ask = (id: number) => {
      if (asked.current.has(id)) return;
      asked.current.add(id);
      commands.inbox_thumb({ id }).then(
        (picture) => setPictures((shown) => ({ ...shown, [id]: picture })),
        () => undefined,
      );
    };
    if (typeof IntersectionObserver === "undefined") {
      rows.forEach((row) => ask(Number(row.dataset.item)));
      return;
    }
    const observer = new IntersectionObserver(
      (entries) =>
        entries.filter((e) => e.isIntersecting).forEach((e) => ask(Number((e.target as HTMLElement).dataset.item))),
      { root: element, rootMargin: `${PICTURE_MARGIN_PX}px 0px` },
    );
    rows.forEach((row) => observer.observe(row));
    return () => observer.disconnect();
  }, [apps]);

  const nothing = apps !== null && apps.length + waiting.invitations.length + waiting.requests.length === 0;
  return (
    <Card
      title={t("inbox.title")}
      class="inbox-card"
      onClose={() => onClose()}
      actions={
        <button type="button" class="button primary" data-autofocus onClick={() => onClose()}>
          {t("inbox.done")}
        </button>
      }
    >
      {apps === null && !command.error && <p class="inbox-empty">{t("inbox.loading")}</p>}
      {nothing && <p class="inbox-empty">{t("inbox.empty")}</p>}
      <ul class="inbox-list" ref={list} aria-label={t("inbox.title")}>
        {(apps ?? []).map((item) => (
          <AppRow
            key={item.id}
            item={item}
            picture={item.thumb ?? pictures[item.id]}
            commands={commands}
            onOpen={(id) => onClose(id)}
          />
        ))}
        {waiting.invitations.map((item) => (
          <GroupRow key={`gi${item.id}`} kind="invitation" item={item} commands={commands} />
        ))}
        {waiting.requests.map((item) => (
          <GroupRow key={`gr${item.id}`} kind="request" item={item} commands={commands} />
        ))}
      </ul>
      <ErrorLine text={command.error} />
    </Card>
  );
}

// The Share menu's "View Inbox" and the count dot. Closing counts again; an
// app to open opens once the card is gone.
export function openInboxCard(commands: Commands): void {
  const close = (open?: number) => {
    closeCard();
    void checkInboxNow();
    if (open !== undefined) commands.open_from_cache({ task: frontTask(), id: open }).catch(toastError);
  };
  showCard(<InboxCard commands={commands} onClose={close} />);
}

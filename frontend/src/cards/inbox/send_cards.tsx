// Passing the app on screen on: "Send to…" puts a copy in another account's
// inbox on the same server; "Send by email…" writes about it, through the
// server's mail when it sends mail, else through the person's mail program.
import { useEffect, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { currentStatus } from "../../lib/status";
import { Card, ErrorLine, FormRow } from "../../kit/card";
import { Actions, toastError, useCommand } from "../../kit/command";
import { closeCard, showCard, toast } from "../../kit/host";
import { shownApp } from "../../stage/screens";
import { looksLikeAddress, mailtoAddress, splitAddresses } from "./addresses";
import { shareWith } from "../../data/module";
import { NOBODY, shareableApp, type Shareable } from "./share_data";

export const NOTE_LIMIT = 500;
export const SUBJECT_LIMIT = 200;
export const MESSAGE_LIMIT = 5000;

type SendCommands = Pick<Api, "send_current_app" | "gun_current_app">;
type MailCommands = Pick<Api, "send_email" | "open_email" | "current_app_pages">;

// Enter in a one-line field sends; in the note it starts a new line, and
// Ctrl+Enter sends from anywhere.
const sendsOnEnter = (e: KeyboardEvent) => (e.target as HTMLElement).tagName === "INPUT" || e.ctrlKey || e.metaKey;

export function SendToCard(props: {
  commands: SendCommands;
  title: string;
  to?: string;
  note?: string;
  onClose: () => void;
}) {
  const command = useCommand();
  const [to, setTo] = useState(props.to ?? "");
  const [note, setNote] = useState((props.note ?? "").slice(0, NOTE_LIMIT));
  const [shareable, setShareable] = useState<Shareable | null>(null);
  const [withData, setWithData] = useState(false);
  useEffect(() => {
    let live = true;
    if (currentStatus()?.storage === "api")
      void shareableApp(props.commands, frontTask()).then((found) => live && setShareable(found));
    return () => {
      live = false;
    };
  }, []);
  const send = () =>
    void command.run(
      async () => {
        const address = to.trim();
        if (!looksLikeAddress(address)) throw new Error(t("send.address_invalid"));
        let gun: string | null = null;
        if (shareable && withData) {
          const person = await shareWith({
            uid: shareable.uid,
            email: address,
            collections: shareable.collections,
          }).catch((failure: unknown) => {
            throw failure === NOBODY ? new Error(t("send.no_sharing")) : failure;
          });
          gun = `${person.owner}/${shareable.uid}`;
        }
        await props.commands.send_current_app({ task: frontTask(), to: address, note, gun });
        props.onClose();
        toast(t("send.sent", { title: props.title, to: address }));
      },
      { clear: true },
    );
  return (
    <Card
      title={t("send.title", { title: props.title })}
      class="send-card"
      onClose={props.onClose}
      busy={command.busy}
      onEnter={(e) => {
        if (sendsOnEnter(e)) {
          e.preventDefault();
          send();
        }
      }}
      actions={
        <Actions>
          <button type="button" class="button" onClick={props.onClose}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="send" disabled={to.trim() === ""} onClick={send}>
            {t("send.send")}
          </button>
        </Actions>
      }
    >
      <p class="send-lead">{t("send.lead")}</p>
      <div class="rows">
        <FormRow
          label={t("send.to")}
          control={(id) => (
            <input
              id={id}
              name="to"
              type="text"
              inputMode="email"
              data-autofocus
              autoComplete="email"
              maxLength={200}
              placeholder="name@example.org"
              value={to}
              onInput={(e) => setTo(e.currentTarget.value)}
            />
          )}
        />
        <FormRow
          label={t("send.note")}
          hint={t("send.chars_left", { n: NOTE_LIMIT - note.length })}
          control={(id) => (
            <textarea
              id={id}
              name="note"
              rows={4}
              maxLength={NOTE_LIMIT}
              value={note}
              onInput={(e) => setNote(e.currentTarget.value)}
            />
          )}
        />
        {shareable && (
          <label class="tick">
            <input
              type="checkbox"
              name="share_data"
              checked={withData}
              onChange={(e) => setWithData(e.currentTarget.checked)}
            />
            <span>{t("send.share_data")}</span>
          </label>
        )}
      </div>
      <ErrorLine text={command.error} />
    </Card>
  );
}

export function defaultMessage(title: string, page: string | null): string {
  return page ? `${t("mail.default_with_page", { title })}\n\n${page}` : t("mail.default", { title });
}

export function SendByEmailCard(props: { commands: MailCommands; title: string; mail: boolean; onClose: () => void }) {
  const command = useCommand();
  const [to, setTo] = useState("");
  const [subject, setSubject] = useState(props.title.slice(0, SUBJECT_LIMIT));
  const [message, setMessage] = useState(defaultMessage(props.title, null));
  const [edited, setEdited] = useState(false);
  const [page, setPage] = useState<string | null>(null);

  // The page published from this app, when there is one, goes in the
  // message the person has not written yet.
  useEffect(() => {
    props.commands.current_app_pages({ task: frontTask() }).then(
      (pages) => {
        const url = Array.isArray(pages) ? (pages.find((p) => typeof p?.url === "string" && p.url)?.url ?? null) : null;
        setPage(url);
      },
      () => undefined,
    );
  }, []);
  useEffect(() => {
    if (!edited) setMessage(defaultMessage(props.title, page));
  }, [page]);

  const send = () =>
    void command.run(
      async () => {
        const addresses = splitAddresses(to);
        if (addresses.some((a) => !looksLikeAddress(a))) throw new Error(t("mail.address_invalid"));
        if (props.mail) {
          if (addresses.length === 0) throw new Error(t("mail.address_needed"));
          if (!subject.trim() || !message.trim()) throw new Error(t("mail.text_needed"));
          await props.commands.send_email({ to: addresses, subject: subject.trim(), body: message });
          props.onClose();
          toast(t("mail.emailed", { title: props.title, to: addresses.join(", ") }));
        } else {
          await props.commands.open_email({ url: mailtoAddress(to, subject.trim(), message) });
          props.onClose();
          toast(t("mail.opened"));
        }
      },
      { clear: true },
    );
  return (
    <Card
      title={t("mail.title", { title: props.title })}
      class="send-card"
      onClose={props.onClose}
      busy={command.busy}
      onEnter={(e) => {
        if (sendsOnEnter(e)) {
          e.preventDefault();
          send();
        }
      }}
      actions={
        <Actions>
          <button type="button" class="button" onClick={props.onClose}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="send" onClick={send}>
            {props.mail ? t("send.send") : t("mail.open_app")}
          </button>
        </Actions>
      }
    >
      <p class="send-lead">{props.mail ? t("mail.lead_server") : t("mail.lead_app")}</p>
      <div class="rows">
        <FormRow
          label={t("mail.to")}
          hint={t("mail.to_hint")}
          control={(id) => (
            <input
              id={id}
              name="to"
              type="text"
              data-autofocus
              autoComplete="email"
              value={to}
              onInput={(e) => setTo(e.currentTarget.value)}
            />
          )}
        />
        <FormRow
          label={t("mail.subject")}
          control={(id) => (
            <input
              id={id}
              name="subject"
              type="text"
              maxLength={SUBJECT_LIMIT}
              value={subject}
              onInput={(e) => setSubject(e.currentTarget.value)}
            />
          )}
        />
        <FormRow
          label={t("mail.message")}
          control={(id) => (
            <textarea
              id={id}
              name="message"
              rows={6}
              maxLength={MESSAGE_LIMIT}
              value={message}
              onInput={(e) => {
                setEdited(true);
                setMessage(e.currentTarget.value);
              }}
            />
          )}
        />
      </div>
      <ErrorLine text={command.error} />
    </Card>
  );
}

// The title of the app on screen, or none after saying that one is needed.
function appOnScreen(): string | null {
  const app = shownApp();
  if (!app) toastError(t("appdetails.nothing_on_screen"));
  return app ? app.title || t("library.untitled") : null;
}

export function openSendToCard(commands: SendCommands, start: { to?: string; note?: string } = {}): void {
  const title = appOnScreen();
  if (title === null) return;
  showCard(<SendToCard commands={commands} title={title} to={start.to} note={start.note} onClose={closeCard} />);
}

export function openSendByEmailCard(commands: MailCommands): void {
  const title = appOnScreen();
  if (title === null) return;
  showCard(
    <SendByEmailCard commands={commands} title={title} mail={currentStatus()?.mail === true} onClose={closeCard} />,
  );
}

// "/send-app [address] [note]": the Send to… card, filled in.
export const SEND_COMMANDS = {
  "/send-app": ({ words, commands }: { words: string[]; commands: Api }) => {
    const [to = "", ...rest] = words;
    openSendToCard(commands, { to, note: rest.join(" ") });
  },
};

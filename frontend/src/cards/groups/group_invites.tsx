// Inviting people to a group (the addresses and a message), what became of
// each address, and the card of the invitations and requests to join that
// wait for the person's answer.
import { useEffect, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine, FormRow } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { closeCard, showCard } from "../../kit/host";
import { checkInboxNow, readWaiting, type Waiting } from "../inbox/inbox_watch";
import { GroupRow } from "../inbox/inbox_card";
import { splitAddresses } from "../inbox/addresses";
import { groupPaths } from "./group_paths";

export type Outcome = { email: string; outcome: string };

const OUTCOMES = new Set([
  "invited",
  "emailed",
  "waiting",
  "no_mail",
  "not_emailed",
  "member",
  "already",
  "full",
  "yourself",
  "invalid",
]);

export const splitEmails = splitAddresses;

export function outcomeText(outcome: string): string {
  return OUTCOMES.has(outcome) ? t(`groups.outcome.${outcome}`) : outcome;
}

export function InviteFields(props: {
  emails: string;
  message: string;
  onEmails: (text: string) => void;
  onMessage: (text: string) => void;
}) {
  return (
    <>
      <FormRow
        label={t("groups.emails")}
        hint={t("groups.emails_hint")}
        control={(id) => (
          <input
            id={id}
            name="emails"
            type="text"
            autoComplete="off"
            value={props.emails}
            onInput={(e) => props.onEmails(e.currentTarget.value)}
          />
        )}
      />
      <FormRow
        label={t("groups.message")}
        control={(id) => (
          <textarea
            id={id}
            name="message"
            rows={3}
            maxLength={1000}
            value={props.message}
            onInput={(e) => props.onMessage(e.currentTarget.value)}
          />
        )}
      />
    </>
  );
}

export function OutcomeList({ outcomes }: { outcomes: readonly Outcome[] }) {
  if (outcomes.length === 0) return null;
  return (
    <ul class="group-outcomes" aria-label={t("groups.outcomes")}>
      {outcomes.map((o) => (
        <li key={o.email} data-outcome={o.outcome}>
          <span class="group-name">{o.email}</span>
          <span class="group-detail">{outcomeText(o.outcome)}</span>
        </li>
      ))}
    </ul>
  );
}

type WaitingCommands = Pick<
  Api,
  "group_call" | "inbox_list" | "inbox_thumb" | "inbox_accept" | "inbox_decline" | "open_from_cache"
>;

export function InvitationsCard({ commands, onClose }: { commands: WaitingCommands; onClose: () => void }) {
  const command = useCommand();
  const [waiting, setWaiting] = useState<Waiting | null>(null);
  useEffect(() => {
    command.load(commands.group_call({ method: "GET", path: groupPaths.waiting }), (answer) =>
      setWaiting(readWaiting(answer)),
    );
  }, []);
  const none = waiting !== null && waiting.invitations.length + waiting.requests.length === 0;
  return (
    <Card
      title={t("groups.waiting_title")}
      class="inbox-card"
      onClose={onClose}
      actions={
        <button type="button" class="button primary" data-autofocus onClick={onClose}>
          {t("inbox.done")}
        </button>
      }
    >
      {none && <p class="inbox-empty">{t("groups.nothing_waiting")}</p>}
      <ul class="inbox-list">
        {(waiting?.invitations ?? []).map((item) => (
          <GroupRow key={`gi${item.id}`} kind="invitation" item={item} commands={commands} />
        ))}
        {(waiting?.requests ?? []).map((item) => (
          <GroupRow key={`gr${item.id}`} kind="request" item={item} commands={commands} />
        ))}
      </ul>
      <ErrorLine text={command.error} />
    </Card>
  );
}

export function openInvitationsCard(commands: WaitingCommands): void {
  showCard(
    <InvitationsCard
      commands={commands}
      onClose={() => {
        closeCard();
        void checkInboxNow();
      }}
    />,
  );
}

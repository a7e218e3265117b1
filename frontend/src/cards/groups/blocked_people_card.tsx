// The people the account blocked (their apps, comments and group requests
// no longer reach it), each to unblock.
import { useEffect, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { errorText, useCommand } from "../../kit/command";
import { closeCard, showCard, toast } from "../../kit/host";
import { formatWhen } from "../inbox/inbox_card";

type Blocked = { id: string; name?: string; email?: string; at?: number };
type BlockCommands = Pick<Api, "blocked_people" | "block_person">;

const nameOf = (person: Blocked) => person.name || person.email || t("blocked.this_person");

export function BlockedPeopleCard({ commands, onClose }: { commands: BlockCommands; onClose: () => void }) {
  const command = useCommand();
  const [people, setPeople] = useState<Blocked[] | null>(null);
  useEffect(() => {
    command.load(commands.blocked_people({}), (answer) =>
      setPeople(Array.isArray(answer) ? (answer as Blocked[]) : []),
    );
  }, []);
  const unblock = (person: Blocked) =>
    void command.run(
      async () => {
        await commands.block_person({ user: person.id, block: false }).catch((failure) => {
          throw new Error(errorText(failure));
        });
        setPeople((all) => (all ?? []).filter((p) => p !== person));
        toast(t("blocked.unblocked", { name: nameOf(person) }));
      },
      { clear: true },
    );
  return (
    <Card
      title={t("blocked.title")}
      class="groups-card"
      onClose={onClose}
      busy={command.busy}
      actions={
        <button type="button" class="button primary" data-autofocus onClick={onClose}>
          {t("inbox.done")}
        </button>
      }
    >
      {people !== null && people.length === 0 && <p class="inbox-empty">{t("blocked.none")}</p>}
      <ul class="group-members">
        {(people ?? []).map((person) => (
          <li key={person.id} class="group-member">
            <span class="group-name">{nameOf(person)}</span>
            <span class="group-detail">
              {[person.name ? person.email : "", person.at ? t("blocked.at", { when: formatWhen(person.at) }) : ""]
                .filter(Boolean)
                .join(" · ")}
            </span>
            <button type="button" class="button subtle" name="unblock" onClick={() => unblock(person)}>
              {t("blocked.unblock")}
            </button>
          </li>
        ))}
      </ul>
      <ErrorLine text={command.error} />
    </Card>
  );
}

export function openBlockedPeopleCard(commands: BlockCommands): void {
  showCard(<BlockedPeopleCard commands={commands} onClose={closeCard} />);
}

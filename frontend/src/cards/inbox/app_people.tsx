// "/app-people": who has the shared data of the app on screen. The owner
// changes a person's role or ends the membership; anyone else only sees who
// else has the data.
import { useEffect, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { AppSpaceInfo } from "../../lib/sharing_api";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { Card, ErrorLine } from "../../kit/card";
import { errorText, toastError } from "../../kit/command";
import { closeCard, showCard, toast } from "../../kit/host";
import { membersOf, setRole, unshare } from "../../data/module";

type Member = { pub: string; epub?: string; role: string; name: string };
type People = { owner: string; uid: string; mine: boolean; members: Member[] };

const keepsData = (info: AppSpaceInfo) => info.space !== null || (!!info.shared && "collections" in info.shared);
const shownName = (m: Member) => m.name || `${m.pub.slice(0, 8)}…`;

export function AppPeopleCard(props: { info: AppSpaceInfo; onClose: () => void }) {
  const [people, setPeople] = useState<People | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const load = () =>
    membersOf(props.info).then(
      (found) => setPeople(found),
      (failure: unknown) => setError(errorText(failure)),
    );
  useEffect(() => void load(), []);

  const change = (m: Member, work: () => Promise<unknown>, done?: string) => {
    setBusy(m.pub);
    setError("");
    work()
      .then(() => {
        if (done) toast(done);
        return load();
      })
      .catch((failure: unknown) => setError(errorText(failure)))
      .finally(() => setBusy(null));
  };

  const members = people?.members ?? [];
  return (
    <Card
      title={t("people.title", { title: props.info.title || t("library.untitled") })}
      class="people-card"
      onClose={props.onClose}
      busy={people === null && !error}
      actions={
        <button type="button" class="button primary" name="people_close" data-autofocus onClick={props.onClose}>
          {t("card.close")}
        </button>
      }
    >
      {people && !people.mine && <p class="people-sub">{t("people.others")}</p>}
      {people && members.length === 0 && <p class="people-empty">{t("people.empty")}</p>}
      {members.length > 0 && (
        <ul class="published-list people-list">
          {members.map((m) => (
            <li key={m.pub} data-pub={m.pub}>
              <div class="published-text">
                <span class="published-title">{shownName(m)}</span>
                <span class="published-url">
                  {t(m.role === "viewer" ? "people.role_viewer" : "people.role_member")}
                </span>
              </div>
              {people?.mine && (
                <>
                  <select
                    name="people_role"
                    aria-label={t("people.role", { name: shownName(m) })}
                    value={m.role}
                    disabled={busy !== null}
                    onChange={(e) => {
                      const role = e.currentTarget.value;
                      change(m, () => setRole({ uid: people.uid, member: m.pub, role }));
                    }}
                  >
                    <option value="member">{t("people.role_member")}</option>
                    <option value="viewer">{t("people.role_viewer")}</option>
                  </select>
                  <button
                    type="button"
                    class="button"
                    name="people_end"
                    disabled={busy !== null}
                    onClick={() =>
                      change(
                        m,
                        () => unshare({ uid: people.uid, pub: m.pub }),
                        t("people.ended", { name: shownName(m) }),
                      )
                    }
                  >
                    {t("people.end")}
                  </button>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
      <ErrorLine text={error} />
    </Card>
  );
}

export async function openAppPeople(commands: Pick<Api, "gun_current_app">): Promise<void> {
  let info: AppSpaceInfo;
  try {
    info = await commands.gun_current_app({ task: frontTask() });
  } catch (failure) {
    toastError(errorText(failure));
    return;
  }
  if (!keepsData(info)) {
    toast(t("people.none_kept"));
    return;
  }
  showCard(<AppPeopleCard info={info} onClose={closeCard} />);
}

export const PEOPLE_COMMANDS = {
  "/app-people": ({ commands }: { commands: Api }) => void openAppPeople(commands),
};

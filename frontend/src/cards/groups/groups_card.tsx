// The person's groups: the list, one group's screen (members, invitations
// sent, its gallery of shared apps, renaming, leaving or deleting it) and
// inviting more people. Everything goes to the server through `group_call`;
// a gallery app is copied into the library by `group_app_open` and then
// opened like any app of the library.
import { useEffect, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { GroupChat } from "./group_chat";
import { t } from "../../lib/i18n";
import { frontTask } from "../../lib/front_task";
import { Card, ErrorLine, FormRow } from "../../kit/card";
import { Actions, toastError, useCommand } from "../../kit/command";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard, toast } from "../../kit/host";
import { checkInboxNow } from "../inbox/inbox_watch";
import { formatWhen, LetterTile } from "../inbox/inbox_card";
import { groupPaths } from "./group_paths";
import { InviteFields, OutcomeList, splitEmails, type Outcome } from "./group_invites";

export type GroupCommands = Pick<Api, "group_call" | "group_app_open" | "open_from_cache" | "group_share_current_app">;

export type GroupSummary = {
  id: string;
  name: string;
  role: string;
  owner_name: string;
  owner_email: string;
  members: number;
  requests: number;
};
type Member = { id: string; name: string; email: string; role: string; joined_at: number };
type SentInvite = { id: string | number; email: string; external: boolean; sent_at: number };
type GroupDetail = {
  id: string;
  name: string;
  role: string;
  owner_name: string;
  owner_email: string;
  members: Member[];
  invites: SentInvite[];
  // <owner>/<uid> of the group's chat space; absent without shared data.
  chat?: string;
};
type GalleryApp = {
  owner_id: string;
  app_id: number;
  title: string;
  owner_name: string;
  mine: boolean;
  shared_at: number;
  description?: string;
};

const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export function MyGroupsCard({ commands, onClose }: { commands: GroupCommands; onClose: () => void }) {
  const command = useCommand();
  const [groups, setGroups] = useState<GroupSummary[] | null>(null);
  useEffect(() => {
    command.load(commands.group_call({ method: "GET", path: groupPaths.list }), (answer) =>
      setGroups(list<GroupSummary>(answer)),
    );
  }, []);
  return (
    <Card
      title={t("groups.mine_title")}
      class="groups-card"
      onClose={onClose}
      actions={
        <Actions>
          <button type="button" class="button" onClick={() => openNewGroupCard(commands)}>
            {t("groups.new_button")}
          </button>
          <button type="button" class="button primary" onClick={onClose}>
            {t("inbox.done")}
          </button>
        </Actions>
      }
    >
      {groups !== null && groups.length === 0 && <p class="inbox-empty">{t("groups.none")}</p>}
      <ul class="group-list">
        {(groups ?? []).map((group, index) => (
          <li key={group.id}>
            <button
              type="button"
              class="group-row"
              data-group={group.id}
              data-autofocus={index === 0 || undefined}
              onClick={() => openGroupCard(commands, group.id)}
            >
              <LetterTile title={group.name} />
              <span class="group-text">
                <span class="group-name">{group.name}</span>
                <span class="group-detail">
                  {group.role === "owner" ? t("groups.yours") : t("groups.owned_by", { name: group.owner_name })}
                  {" · "}
                  {t("groups.member_count", { n: group.members })}
                  {group.requests > 0 ? ` · ${t("groups.request_count", { n: group.requests })}` : ""}
                </span>
              </span>
            </button>
          </li>
        ))}
      </ul>
      <ErrorLine text={command.error} />
    </Card>
  );
}

// A picture of a gallery app, asked for once the screen is drawn.
function GalleryPicture({ commands, group, app }: { commands: GroupCommands; group: string; app: GalleryApp }) {
  const [picture, setPicture] = useState<string | null>(null);
  useEffect(() => {
    commands.group_call({ method: "GET", path: groupPaths.thumb(group, app.owner_id, app.app_id) }).then(
      (answer) => typeof answer === "string" && answer.startsWith("data:image/") && setPicture(answer),
      () => undefined,
    );
  }, []);
  return picture ? <img src={picture} alt="" /> : <LetterTile title={app.title} />;
}

type Asking = { kind: "delete" | "leave" } | { kind: "remove"; member: Member } | null;

export function GroupCard(props: { commands: GroupCommands; group: string; onClose: () => void; onBack: () => void }) {
  const { commands, group } = props;
  const command = useCommand();
  const [detail, setDetail] = useState<GroupDetail | null>(null);
  const [gallery, setGallery] = useState<GalleryApp[]>([]);
  const [name, setName] = useState("");
  const [emails, setEmails] = useState("");
  const [message, setMessage] = useState("");
  const [outcomes, setOutcomes] = useState<Outcome[]>([]);
  const [asking, setAsking] = useState<Asking>(null);

  const load = () => {
    command.load(commands.group_call({ method: "GET", path: groupPaths.group(group) }), (answer) => {
      const value = answer as GroupDetail;
      setDetail({ ...value, members: list(value?.members), invites: list(value?.invites) });
      setName(value?.name ?? "");
    });
    command.load(commands.group_call({ method: "GET", path: groupPaths.apps(group) }), (answer) =>
      setGallery(list<GalleryApp>(answer)),
    );
  };
  useEffect(load, [group]);
  const owner = detail?.role === "owner";

  const call = (method: "PATCH" | "DELETE" | "POST", path: string, body?: unknown) =>
    body === undefined ? commands.group_call({ method, path }) : commands.group_call({ method, path, body });

  const rename = () =>
    void command.run(
      async () => {
        const trimmed = name.trim();
        if (!trimmed) throw new Error(t("groups.name_needed"));
        await call("PATCH", groupPaths.group(group), { name: trimmed });
        setDetail((d) => (d ? { ...d, name: trimmed } : d));
        toast(t("groups.renamed", { name: trimmed }));
      },
      { clear: true },
    );
  const invite = () =>
    void command.run(
      async () => {
        const list = splitEmails(emails);
        if (list.length === 0) throw new Error(t("groups.emails_needed"));
        const answer = await call("POST", groupPaths.invites(group), {
          emails: list,
          message: message.trim(),
          lang: document.documentElement.lang || "en",
        });
        setOutcomes(Array.isArray(answer) ? (answer as Outcome[]) : []);
        setEmails("");
        load();
      },
      { clear: true },
    );
  const openApp = (app: GalleryApp) =>
    void command.run(
      async () => {
        const opened = await commands.group_app_open({ group, owner: app.owner_id, app: app.app_id, mine: app.mine });
        props.onClose();
        await commands.open_from_cache({ task: frontTask(), id: opened.app_id }).catch(toastError);
      },
      { clear: true },
    );
  const takeOut = (app: GalleryApp) =>
    void command.run(
      async () => {
        await call("DELETE", groupPaths.app(group, app.owner_id, app.app_id));
        setGallery((apps) => apps.filter((a) => a !== app));
      },
      { clear: true },
    );
  const takeBack = (invite: SentInvite) =>
    void command.run(
      async () => {
        await call("DELETE", groupPaths.invite(group, invite.id));
        setDetail((d) => (d ? { ...d, invites: d.invites.filter((i) => i !== invite) } : d));
      },
      { clear: true },
    );
  const confirmed = () => {
    const now = asking;
    setAsking(null);
    if (!now) return;
    void command.run(
      async () => {
        if (now.kind === "remove") {
          await call("DELETE", groupPaths.member(group, now.member.id));
          setDetail((d) => (d ? { ...d, members: d.members.filter((m) => m !== now.member) } : d));
          return;
        }
        await call("DELETE", now.kind === "delete" ? groupPaths.group(group) : groupPaths.leave(group));
        void checkInboxNow();
        toast(t(now.kind === "delete" ? "groups.deleted" : "groups.left", { name: detail?.name ?? "" }));
        props.onBack();
      },
      { clear: true },
    );
  };

  return (
    <Card
      title={detail?.name || t("groups.group_title")}
      class="groups-card group-card"
      onClose={props.onClose}
      busy={command.busy}
      actions={
        <Actions
          start={
            detail && (
              <button
                type="button"
                class="button danger"
                name={owner ? "delete_group" : "leave_group"}
                onClick={() => setAsking({ kind: owner ? "delete" : "leave" })}
              >
                {owner ? t("groups.delete") : t("groups.leave")}
              </button>
            )
          }
        >
          <button type="button" class="button primary" name="back" data-autofocus onClick={props.onBack}>
            {t("groups.back")}
          </button>
        </Actions>
      }
    >
      {detail && (
        <p class="group-owner">
          {owner ? t("groups.yours") : t("groups.owned_by", { name: detail.owner_name || detail.owner_email })}
        </p>
      )}
      <section class="card-section">
        <h3>{t("groups.gallery")}</h3>
        {gallery.length === 0 && <p class="inbox-empty">{t("groups.gallery_empty")}</p>}
        <ul class="group-gallery">
          {gallery.map((app) => (
            <li key={`${app.owner_id}/${app.app_id}`} class="gallery-item">
              <button
                type="button"
                class="gallery-tile"
                data-app={app.app_id}
                title={app.description || app.title}
                onClick={() => openApp(app)}
              >
                <span class="gallery-picture">
                  <GalleryPicture commands={commands} group={group} app={app} />
                </span>
                <span class="gallery-title">{app.title}</span>
                <span class="gallery-by">
                  {app.mine ? t("groups.shared_by_you") : t("groups.shared_by", { name: app.owner_name })}
                </span>
              </button>
              {(app.mine || owner) && (
                <button
                  type="button"
                  class="button subtle gallery-remove"
                  aria-label={t("groups.take_out", { title: app.title })}
                  title={t("groups.take_out", { title: app.title })}
                  onClick={() => takeOut(app)}
                >
                  ×
                </button>
              )}
            </li>
          ))}
        </ul>
      </section>
      <section class="card-section">
        <h3>{t("groups.members")}</h3>
        <ul class="group-members">
          {(detail?.members ?? []).map((member) => (
            <li key={member.id} class="group-member">
              <span class="group-name">{member.name || member.email}</span>
              <span class="group-detail">
                {[member.email, member.role === "owner" ? t("groups.owner") : ""].filter(Boolean).join(" · ")}
              </span>
              {owner && member.role !== "owner" && (
                <button type="button" class="button subtle" onClick={() => setAsking({ kind: "remove", member })}>
                  {t("groups.remove")}
                </button>
              )}
            </li>
          ))}
          {(detail?.invites ?? []).map((invite) => (
            <li key={`i${invite.id}`} class="group-member invited">
              <span class="group-name">{invite.email}</span>
              <span class="group-detail">{t("groups.invited_on", { when: formatWhen(invite.sent_at) })}</span>
              {owner && (
                <button type="button" class="button subtle" onClick={() => takeBack(invite)}>
                  {t("groups.take_back")}
                </button>
              )}
            </li>
          ))}
        </ul>
      </section>
      {typeof detail?.chat === "string" && detail.chat.includes("/") && (
        <GroupChat chat={detail.chat} ownerName={detail.owner_name} />
      )}
      {owner && (
        <section class="card-section">
          <h3>{t("groups.settings")}</h3>
          <div class="rows">
            <FormRow
              label={t("groups.name")}
              control={(id) => (
                <span class="inline-field">
                  <input
                    type="text"
                    id={id}
                    name="group_name"
                    maxLength={100}
                    value={name}
                    onInput={(e) => setName(e.currentTarget.value)}
                  />
                  <button type="button" class="button" name="rename" onClick={rename}>
                    {t("groups.rename")}
                  </button>
                </span>
              )}
            />
            <InviteFields emails={emails} message={message} onEmails={setEmails} onMessage={setMessage} />
            <div class="form-row">
              <span class="spacer" />
              <button type="button" class="button" name="invite" onClick={invite}>
                {t("groups.invite")}
              </button>
            </div>
          </div>
          <OutcomeList outcomes={outcomes} />
        </section>
      )}
      <ErrorLine text={command.error} />
      {asking && (
        <ConfirmDialog
          heading={
            asking.kind === "remove"
              ? t("groups.remove_question", { name: asking.member.name || asking.member.email })
              : t(asking.kind === "delete" ? "groups.delete_question" : "groups.leave_question", {
                  name: detail?.name ?? "",
                })
          }
          confirm={
            asking.kind === "remove"
              ? t("groups.remove")
              : asking.kind === "delete"
                ? t("groups.delete")
                : t("groups.leave")
          }
          onConfirm={confirmed}
          onCancel={() => setAsking(null)}
        />
      )}
    </Card>
  );
}

export function openMyGroupsCard(commands: GroupCommands): void {
  showCard(<MyGroupsCard commands={commands} onClose={closeCard} />);
}

export function openGroupCard(commands: GroupCommands, group: string): void {
  showCard(
    <GroupCard commands={commands} group={group} onClose={closeCard} onBack={() => openMyGroupsCard(commands)} />,
  );
}

// "New group…": a name and the people to invite; the answer says what
// became of each address.
export function NewGroupCard({ commands, onClose }: { commands: GroupCommands; onClose: () => void }) {
  const command = useCommand();
  const [name, setName] = useState("");
  const [emails, setEmails] = useState("");
  const [message, setMessage] = useState("");
  const [made, setMade] = useState<{ id: string; name: string } | null>(null);
  const [outcomes, setOutcomes] = useState<Outcome[]>([]);
  const create = () =>
    void command.run(
      async () => {
        const trimmed = name.trim();
        if (!trimmed) throw new Error(t("groups.name_needed"));
        const answer = (await commands.group_call({
          method: "POST",
          path: groupPaths.list,
          body: {
            name: trimmed,
            emails: splitEmails(emails),
            message: message.trim(),
            lang: document.documentElement.lang || "en",
          },
        })) as { group?: { id: string; name: string }; invites?: Outcome[] } | null;
        setMade(answer?.group ?? { id: "", name: trimmed });
        setOutcomes(list<Outcome>(answer?.invites));
        void checkInboxNow();
      },
      { clear: true },
    );
  return (
    <Card
      title={t("groups.new_title")}
      class="groups-card"
      onClose={onClose}
      busy={command.busy}
      onEnter={(e) => {
        if (!made && (e.target as HTMLElement).tagName === "INPUT") {
          e.preventDefault();
          create();
        }
      }}
      actions={
        made ? (
          <Actions>
            <button type="button" class="button" onClick={onClose}>
              {t("inbox.done")}
            </button>
            {made.id && (
              <button
                type="button"
                class="button primary"
                name="open_group"
                onClick={() => openGroupCard(commands, made.id)}
              >
                {t("groups.open_group")}
              </button>
            )}
          </Actions>
        ) : (
          <Actions>
            <button type="button" class="button" onClick={onClose}>
              {t("dialog.cancel")}
            </button>
            <button type="button" class="button primary" name="create" onClick={create}>
              {t("groups.create")}
            </button>
          </Actions>
        )
      }
    >
      {made ? (
        <>
          <p role="status">{t("groups.made", { name: made.name })}</p>
          <OutcomeList outcomes={outcomes} />
        </>
      ) : (
        <div class="rows">
          <FormRow
            label={t("groups.name")}
            control={(id) => (
              <input
                type="text"
                id={id}
                name="group_name"
                data-autofocus
                maxLength={100}
                value={name}
                onInput={(e) => setName(e.currentTarget.value)}
              />
            )}
          />
          <InviteFields emails={emails} message={message} onEmails={setEmails} onMessage={setMessage} />
        </div>
      )}
      <ErrorLine text={command.error} />
    </Card>
  );
}

export function openNewGroupCard(commands: GroupCommands): void {
  showCard(<NewGroupCard commands={commands} onClose={closeCard} />);
}

// "Join a group…": the group's name and its owner's address, and a note.
export function JoinGroupCard({ commands, onClose }: { commands: GroupCommands; onClose: () => void }) {
  const command = useCommand();
  const [name, setName] = useState("");
  const [owner, setOwner] = useState("");
  const [note, setNote] = useState("");
  const ask = () =>
    void command.run(
      async () => {
        if (!name.trim() || !owner.trim()) throw new Error(t("groups.join_needs"));
        await commands.group_call({
          method: "POST",
          path: groupPaths.join,
          body: { name: name.trim(), owner_email: owner.trim(), note: note.trim() },
        });
        onClose();
        toast(t("groups.join_asked", { name: name.trim() }));
      },
      { clear: true },
    );
  return (
    <Card
      title={t("groups.join_title")}
      class="groups-card"
      onClose={onClose}
      busy={command.busy}
      onEnter={(e) => {
        if ((e.target as HTMLElement).tagName === "INPUT") {
          e.preventDefault();
          ask();
        }
      }}
      actions={
        <Actions>
          <button type="button" class="button" onClick={onClose}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="ask" onClick={ask}>
            {t("groups.join_send")}
          </button>
        </Actions>
      }
    >
      <div class="rows">
        <FormRow
          label={t("groups.name")}
          control={(id) => (
            <input
              type="text"
              id={id}
              name="group_name"
              data-autofocus
              value={name}
              onInput={(e) => setName(e.currentTarget.value)}
            />
          )}
        />
        <FormRow
          label={t("groups.owner_email")}
          control={(id) => (
            <input
              id={id}
              name="owner_email"
              type="text"
              inputMode="email"
              value={owner}
              onInput={(e) => setOwner(e.currentTarget.value)}
            />
          )}
        />
        <FormRow
          label={t("groups.note")}
          control={(id) => (
            <textarea
              id={id}
              name="note"
              rows={3}
              maxLength={500}
              value={note}
              onInput={(e) => setNote(e.currentTarget.value)}
            />
          )}
        />
      </div>
      <ErrorLine text={command.error} />
    </Card>
  );
}

export function openJoinGroupCard(commands: GroupCommands): void {
  showCard(<JoinGroupCard commands={commands} onClose={closeCard} />);
}

// "Share this app with a group…": one of the person's groups, picked.
export function ShareWithGroupCard({ commands, onClose }: { commands: GroupCommands; onClose: () => void }) {
  const command = useCommand();
  const [groups, setGroups] = useState<GroupSummary[] | null>(null);
  const [picked, setPicked] = useState("");
  useEffect(() => {
    command.load(commands.group_call({ method: "GET", path: groupPaths.list }), (answer) => {
      const all = list<GroupSummary>(answer);
      setGroups(all);
      if (all.length > 0) setPicked(all[0].id);
    });
  }, []);
  const share = () =>
    void command.run(
      async () => {
        const group = groups?.find((g) => g.id === picked);
        if (!group) throw new Error(t("groups.pick_one"));
        await commands.group_share_current_app({ task: frontTask(), group: group.id });
        onClose();
        toast(t("groups.shared", { name: group.name }));
      },
      { clear: true },
    );
  return (
    <Card
      title={t("groups.share_title")}
      class="groups-card"
      onClose={onClose}
      busy={command.busy}
      actions={
        <Actions>
          <button type="button" class="button" onClick={onClose}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="share" disabled={!picked} onClick={share}>
            {t("groups.share")}
          </button>
        </Actions>
      }
    >
      {groups !== null && groups.length === 0 && <p class="inbox-empty">{t("groups.none")}</p>}
      <div class="group-pick" role="radiogroup" aria-label={t("groups.share_title")}>
        {(groups ?? []).map((group) => (
          <label key={group.id} class="tick">
            <input
              type="radio"
              name="group"
              value={group.id}
              checked={picked === group.id}
              data-autofocus={picked === group.id || undefined}
              onChange={() => setPicked(group.id)}
            />
            <span>{group.name}</span>
          </label>
        ))}
      </div>
      <ErrorLine text={command.error} />
    </Card>
  );
}

export function openShareWithGroupCard(commands: GroupCommands): void {
  showCard(<ShareWithGroupCard commands={commands} onClose={closeCard} />);
}

// The Groups menu: each entry opens its screen of the person's groups.
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import type { Menu } from "../../kit/menu";
import { openJoinGroupCard, openMyGroupsCard, openNewGroupCard, openShareWithGroupCard } from "./groups_card";
import { openInvitationsCard } from "./group_invites";
import { openBlockedPeopleCard } from "./blocked_people_card";
import { shownApp } from "../../stage/screens";
import { toastError } from "../../kit/command";

export function groupsMenu(commands: Api): Menu {
  return {
    id: "groups",
    label: t("groups.menu"),
    items: [
      { id: "my_groups", label: t("groups.menu_mine"), run: () => openMyGroupsCard(commands) },
      { id: "new_group", label: t("groups.menu_new"), run: () => openNewGroupCard(commands) },
      { id: "join_group", label: t("groups.menu_join"), run: () => openJoinGroupCard(commands) },
      {
        id: "share_with_group",
        label: t("groups.menu_share"),
        run: () => (shownApp() ? openShareWithGroupCard(commands) : toastError(t("appdetails.nothing_on_screen"))),
      },
      { id: "group_invitations", label: t("groups.menu_waiting"), run: () => openInvitationsCard(commands) },
      { id: "blocked_people", label: t("groups.menu_blocked"), run: () => openBlockedPeopleCard(commands) },
    ],
  };
}

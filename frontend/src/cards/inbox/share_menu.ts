// The Share menu: the inbox and sending the app on screen, with the count of
// what waits in the inbox on its title. `last` comes after everything else:
// items that arrive while the menu is open go there, so nothing the person
// is about to press moves.
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import type { Menu, MenuItem } from "../../kit/menu";
import { openInboxCard } from "./inbox_card";
import { countLabel } from "./inbox_watch";
import { openSendByEmailCard, openSendToCard } from "./send_cards";

export function shareMenu(commands: Api, waiting: number, more: MenuItem[] = [], last: MenuItem[] = []): Menu {
  const badge = countLabel(waiting);
  return {
    id: "share",
    label: t("share.menu"),
    badge,
    badgeLabel: badge ? t("inbox.waiting_count", { n: waiting }) : undefined,
    items: [
      ...more,
      { id: "view_inbox", label: t("share.view_inbox"), run: () => openInboxCard(commands) },
      { id: "send_to", label: t("share.send_to"), run: () => openSendToCard(commands) },
      { id: "send_email", label: t("share.send_email"), run: () => openSendByEmailCard(commands) },
      ...last,
    ],
  };
}

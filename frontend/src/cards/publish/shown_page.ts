// The Share menu's word on the app on screen: the first page it is
// published as, its address to open and an Unpublish beside it. Asked each
// time the menu opens, so a page published or taken down elsewhere shows.
import type { Api } from "../../lib/api";
import type { AppPage } from "../../lib/share_api";
import type { MenuItem } from "../../kit/menu";
import { frontTask } from "../../lib/front_task";
import { t } from "../../lib/i18n";
import { toastError } from "../../kit/command";
import { confirmUnpublish } from "./unpublish";

// No app on screen, or no account to ask, is simply no page.
export async function shownWebPage(commands: Api): Promise<AppPage | null> {
  try {
    return (await commands.current_app_pages({ task: frontTask() })).find((page) => page.url) ?? null;
  } catch {
    return null;
  }
}

export function webPageItems(commands: Api, page: AppPage | null): MenuItem[] {
  const url = page?.url;
  if (!page || !url) return [];
  return [
    {
      id: "share_web_page",
      // A menu label's "&" marks its access key; the address keeps its own.
      label: url.replace(/&/g, "&&"),
      run: () => void commands.open_in_system_browser({ url }).catch(toastError),
    },
    {
      id: "share_web_unpublish",
      label: t("publish.unpublish"),
      run: () => confirmUnpublish(commands, { ...page, gun: page.gun ?? null }),
    },
  ];
}

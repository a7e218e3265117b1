// The typed commands of publishing; the menu items call the same functions.
import type { TypedActions } from "../../lib/typed_command";
import { frontTask } from "../../lib/front_task";
import { openPublish, type PublishContext } from "./publish_dialog";
import { cmdUnpublish } from "./unpublish";
import { cmdPublished } from "./published_list";
import { t } from "../../lib/i18n";
import type { Api } from "../../lib/api";

// Set by the main window: what "Make this app interactive" and "In app" do.
let propose: ((text: string) => void) | undefined;
let openApp: (id: number) => void = () => undefined;
export function setPublishHooks(hooks: { propose: (text: string) => void; openApp: (id: number) => void }): void {
  propose = hooks.propose;
  openApp = hooks.openApp;
}

export const publishContext = (commands: Api): PublishContext => ({ commands, task: frontTask, propose });

export const cmdPublish = (commands: Api) => openPublish(publishContext(commands));
export const cmdMakeInteractive = () => propose?.(t("publish.interactive_request"));
export const cmdUnpublishApp = (commands: Api) => cmdUnpublish(publishContext(commands));
export const cmdPublishedApps = (commands: Api) => cmdPublished({ ...publishContext(commands), openApp });

export const PUBLISH_COMMANDS: TypedActions = {
  "/app-publish-to-web": ({ commands }) => void cmdPublish(commands),
  "/app-make-interactive": () => cmdMakeInteractive(),
  "/app-unpublish": ({ commands }) => void cmdUnpublishApp(commands),
  "/published": ({ commands }) => void cmdPublishedApps(commands),
};

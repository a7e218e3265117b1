// The message box's button that opens the "Ask a question" panel.
import { openChatPanelFromButton, type ChatContext } from "../../cards/chat/chat_panel";
import { commands } from "../../lib/commands";
import { frontTask } from "../../lib/front_task";
import { t } from "../../lib/i18n";
import { interfaceLanguage } from "../../lib/status";
import { shownApp } from "../../stage/screens";

// The "Ask a question" panel asks about what the task in front shows.
export const chatContext: ChatContext = {
  commands,
  task: () => frontTask(),
  screen: () => {
    const app = shownApp();
    return app
      ? { record: { kind: "widget", id: app.id, title: app.title }, title: app.title }
      : { record: null, title: "" };
  },
  language: () => interfaceLanguage(),
};

export function ChatButton() {
  return (
    <button
      type="button"
      class="icon-button composer-chat"
      title={t("chat.open")}
      aria-label={t("chat.open")}
      onClick={() => openChatPanelFromButton(chatContext)}
    >
      <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
        <path
          d="M4 4.5h12a1.5 1.5 0 0 1 1.5 1.5v7a1.5 1.5 0 0 1-1.5 1.5H9l-3.5 3v-3H4A1.5 1.5 0 0 1 2.5 13V6A1.5 1.5 0 0 1 4 4.5z"
          fill="none"
          stroke="currentColor"
          stroke-width="1.5"
          stroke-linejoin="round"
        />
      </svg>
    </button>
  );
}

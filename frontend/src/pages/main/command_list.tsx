// The list the message box offers above a typed command: the commands that
// fit what is typed, or after "/like-app " the saved apps' titles. The entry
// picked with the arrows is marked; a click completes the line with it.
import { t } from "../../lib/i18n";
import type { Suggestion } from "../../settings/command_words";

type ListProps = {
  listId: string;
  suggestions: Suggestion[];
  pick: number;
  likeApps: boolean;
  complete: (index: number) => void;
};

export function CommandList({ listId, suggestions, pick, likeApps, complete }: ListProps) {
  return (
    <ul
      id={listId}
      class="command-list"
      role="listbox"
      aria-label={t(likeApps ? "command.saved_apps" : "command.list")}
    >
      {suggestions.map((s, i) => (
        <li
          key={s.completion}
          id={`${listId}-${i}`}
          role="option"
          aria-selected={i === pick}
          class={i === pick ? "command-option selected" : "command-option"}
          onMouseDown={(e) => {
            e.preventDefault();
            complete(i);
          }}
        >
          <span class="command-name">{s.label}</span>
          {s.detail && <span class="command-usage">{s.detail}</span>}
        </li>
      ))}
    </ul>
  );
}

// In place of the list when "/like-app " finds no saved app.
export function NoSavedApps() {
  return (
    <p class="command-list command-list-empty" role="status">
      {t("command.no_saved_apps")}
    </p>
  );
}

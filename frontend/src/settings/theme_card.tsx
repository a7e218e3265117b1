// The "/theme" line command and its picker: switch to a theme, delete an
// own theme. A deleted theme that was in use gives way to the default.
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import type { ThemeStore } from "../lib/theme_store";
import { Card } from "../kit/card";
import { closeCard, showCard, toast } from "../kit/host";

async function deleteTheme(commands: Api, store: ThemeStore, id: string) {
  try {
    store.replaceCustoms(await commands.delete_custom_theme({ id }));
  } catch (e) {
    // Offline or locked: this window forgets it now; the library is asked again on the next refresh.
    store.removeCustom(id);
    toast(String(e), { error: true });
  }
}

function ThemePicker({ commands, store }: { commands: Api; store: ThemeStore }) {
  const current = store.current();
  return (
    <Card title={t("theme.heading")} class="theme-card" onClose={closeCard}>
      <div class="choices">
        {store.list().map((entry) => (
          <div class="row" key={entry.id}>
            <button
              type="button"
              class="choice"
              aria-pressed={entry.id === current}
              onClick={() => {
                store.set(entry.id);
                closeCard();
              }}
            >
              {entry.owner ? t("theme.by_owner", { name: entry.name, owner: entry.owner }) : entry.name}
            </button>
            {entry.kind === "custom" && (
              <button
                type="button"
                class="ghost"
                aria-label={t("theme.delete_named", { name: entry.name })}
                onClick={() => {
                  closeCard();
                  void deleteTheme(commands, store, entry.id);
                }}
              >
                {t("theme.delete")}
              </button>
            )}
          </div>
        ))}
      </div>
    </Card>
  );
}

// "/theme", "/theme <id>", "/theme delete <name>" or "/theme remove <name>".
export function runThemeCommand(arg: string, commands: Api, store: ThemeStore) {
  const [verb, ...rest] = arg.split(/\s+/);
  if (arg === "") {
    showCard(<ThemePicker commands={commands} store={store} />);
  } else if (verb === "delete" || verb === "remove") {
    const wanted = rest.join(" ").toLowerCase();
    const own = store
      .customs()
      .find((c) => c.id === wanted || c.name.toLowerCase() === wanted || c.id === `custom-${wanted}`);
    if (own) void deleteTheme(commands, store, own.id);
    else toast(t("theme.no_such", { name: rest.join(" ") }), { error: true });
  } else if (!store.set(arg)) {
    toast(t("theme.no_such", { name: arg }), { error: true });
  }
}

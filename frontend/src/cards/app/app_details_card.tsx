// The details of the app on screen: its name (with a name the model
// suggests), its category, whether it is completed, a copy under a new
// name, the sources it cites, and keeping what is on screen in the library.
// Each control answers on its own; an error shows under the controls.
import { useState } from "preact/hooks";
import { t } from "../../lib/i18n";
import { Card, ErrorLine, FormRow, Section, Switch } from "../../kit/card";
import { closeCard, showCard, toast } from "../../kit/host";
import type { AppCardContext } from "./app_context";
import { reference, type Reference } from "./app_card_text";
import { Actions, toastError, useCommand } from "../../kit/command";

type Loaded = { title: string; citations: Reference[]; completed: boolean; categories: string[] };

function ReferenceItem({ item, onLink }: { item: Reference; onLink: (url: string) => void }) {
  const where = [item.source, item.locator].filter(Boolean).join(" \u00b7 ");
  return (
    <li class="app-reference">
      <div class="list-text">
        <span class="app-reference-title">{item.title || t("appdetails.untitled_source")}</span>
        {item.authors && <span class="app-reference-line">{item.authors}</span>}
        {where && <span class="app-reference-line">{where}</span>}
        {item.quote && <q class="app-reference-quote">{item.quote}</q>}
        {item.claim && <span class="app-reference-line">{t("appdetails.supports", { claim: item.claim })}</span>}
        {item.accessed && <span class="app-reference-line">{t("appdetails.accessed", { date: item.accessed })}</span>}
      </div>
      {item.url && (
        <button
          type="button"
          class="button subtle app-reference-open"
          title={item.url}
          onClick={() => onLink(item.url)}
        >
          {t("appdetails.open_source")}
        </button>
      )}
    </li>
  );
}

export function AppDetailsCard({
  context,
  loaded,
  onClose,
}: {
  context: AppCardContext;
  loaded: Loaded;
  onClose: () => void;
}) {
  const { commands } = context;
  const task = context.task();
  const [name, setName] = useState(loaded.title);
  const [shownName, setShownName] = useState(loaded.title);
  const [category, setCategory] = useState("");
  const [completed, setCompleted] = useState(loaded.completed);
  const [copyName, setCopyName] = useState("");
  const { busy, error, setError, fail, run } = useCommand();
  const attempt = (work: () => Promise<unknown>) =>
    run(async () => {
      setError("");
      try {
        await work();
      } catch (failure) {
        fail(failure);
      }
    });

  const rename = () =>
    attempt(async () => {
      const stored = await commands.rename_current_app({ task, title: name });
      setName(stored);
      setShownName(stored);
      context.renamed(task, stored);
      toast(t("appdetails.renamed", { title: stored }));
    });
  const suggest = () =>
    attempt(async () => {
      setName(await commands.suggest_app_name({ task }));
    });
  const file = (next: string) =>
    attempt(async () => {
      setCategory(next);
      if (next) await commands.set_current_app_category({ task, category: next });
    });
  const mark = (next: boolean) =>
    attempt(async () => {
      setCompleted(await commands.set_current_app_completed({ task, completed: next }));
    });
  const duplicate = () =>
    attempt(async () => {
      const copy = await commands.duplicate_current_app({ task, title: copyName });
      await commands.open_from_cache({ task, id: copy.id });
      onClose();
      toast(t("appdetails.copied", { title: copy.title }));
    });
  const keep = () =>
    attempt(async () => {
      const screen = context.screen();
      if (!screen) throw t("appdetails.nothing_on_screen");
      const saved = await commands.save_to_cache({ task, screen });
      toast(t(saved.added ? "appdetails.saved" : "appdetails.already_saved", { title: saved.title }));
    });
  const openLink = (url: string) => void commands.open_link({ url }).catch(fail);

  return (
    <Card
      title={t("appdetails.title", { title: shownName })}
      class="app-details-card"
      onClose={onClose}
      busy={busy}
      actions={
        <Actions
          start={
            <>
              <button type="button" class="button" name="save_to_library" onClick={keep}>
                {t("appdetails.save_to_library")}
              </button>
            </>
          }
        >
          <button type="button" class="button primary" onClick={onClose}>
            {t("appdetails.done")}
          </button>
        </Actions>
      }
    >
      <Section title={t("appdetails.name_section")}>
        <div class="app-name-row">
          <input
            type="text"
            class="app-name-input"
            name="app_name"
            aria-label={t("appdetails.name")}
            value={name}
            maxLength={400}
            data-autofocus
            onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void rename();
              }
            }}
          />
          <button
            type="button"
            class="button"
            name="suggest_name"
            title={t("appdetails.suggest_hint")}
            onClick={suggest}
          >
            {t("appdetails.suggest")}
          </button>
          <button type="button" class="button primary" name="rename" disabled={name === shownName} onClick={rename}>
            {t("appdetails.rename")}
          </button>
        </div>
      </Section>
      <Section title={t("appdetails.library_section")}>
        <FormRow
          label={t("appdetails.category")}
          control={(id) => (
            <select
              id={id}
              name="category"
              value={category}
              onChange={(e) => void file((e.currentTarget as HTMLSelectElement).value)}
            >
              <option value="">{t("appdetails.choose_category")}</option>
              {loaded.categories.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
          )}
        />
        <FormRow
          label={t("appdetails.completed")}
          hint={t(completed ? "appdetails.completed_on" : "appdetails.completed_off")}
          control={(id) => <Switch id={id} name="completed" checked={completed} onChange={(on) => void mark(on)} />}
        />
      </Section>
      <Section title={t("appdetails.copy_section")}>
        <div class="app-name-row">
          <input
            type="text"
            name="copy_name"
            aria-label={t("appdetails.copy_name")}
            placeholder={t("appdetails.copy_placeholder")}
            value={copyName}
            maxLength={400}
            onInput={(e) => setCopyName((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void duplicate();
              }
            }}
          />
          <button type="button" class="button" name="duplicate" disabled={!copyName.trim()} onClick={duplicate}>
            {t("appdetails.duplicate")}
          </button>
        </div>
      </Section>
      <Section title={t("appdetails.sources_section")}>
        {loaded.citations.length === 0 ? (
          <p class="empty app-no-sources">{t("appdetails.no_sources")}</p>
        ) : (
          <ul class="list app-references">
            {loaded.citations.map((item, i) => (
              <ReferenceItem key={i} item={item} onLink={openLink} />
            ))}
          </ul>
        )}
      </Section>
      <ErrorLine text={error} />
    </Card>
  );
}

// Reads what the card shows, then opens it; a failure (nothing from the
// library on screen, a turn running) is told in a toast.
export async function openAppDetailsCard(context: AppCardContext): Promise<void> {
  const task = context.task();
  try {
    const [about, completed, categories] = await Promise.all([
      context.commands.app_citations({ task }),
      context.commands.current_app_completed({ task }),
      context.commands.list_categories().catch(() => [] as string[]),
    ]);
    const loaded: Loaded = { title: about.title, citations: about.citations.map(reference), completed, categories };
    showCard(<AppDetailsCard context={context} loaded={loaded} onClose={closeCard} />);
  } catch (failure) {
    toastError(failure);
  }
}

// Making the app on a task's screen public in the gallery: its picture (the
// page draws one on request, else a coloured tile stands in), a description
// of at most 500 characters, whether its requests show too (off at first)
// and a category, which must be picked. Private again keeps all of them.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine, FormRow, Switch } from "../../kit/card";
import { closeCard, showCard, toast } from "../../kit/host";
import { useCommand } from "../../kit/command";

export const DESCRIPTION_LIMIT = 500;

// The picture of the page in window 0 of a task; the main window sets it.
let capture: (task: number) => Promise<string | null> = () => Promise.resolve(null);
export function setShareCapture(take: (task: number) => Promise<string | null>): void {
  capture = take;
}

export const makePrivate = (commands: Pick<Api, "set_current_app_public">, task: number) =>
  commands.set_current_app_public({ task, public: false, thumb: null, prompts: false, description: null });

// A tile's colour from the title, so an app without a picture keeps one look.
export function tileHue(title: string): number {
  let hash = 0;
  for (const c of title) hash = (hash * 31 + c.codePointAt(0)!) >>> 0;
  return hash % 360;
}

type Loaded = {
  task: number;
  app: number;
  title: string;
  picture: string | null;
  description: string;
  categories: string[];
};

function MakePublicCard({ commands, loaded, onDone }: { commands: Api; loaded: Loaded; onDone: () => void }) {
  const command = useCommand();
  const [description, setDescription] = useState(loaded.description.slice(0, DESCRIPTION_LIMIT));
  const [prompts, setPrompts] = useState(false);
  const [category, setCategory] = useState("");
  const publish = () =>
    void command.run(
      async () => {
        await commands.set_app_category({ id: loaded.app, category });
        await commands.set_current_app_public({
          task: loaded.task,
          public: true,
          thumb: loaded.picture,
          prompts,
          description: description.trim(),
        });
        closeCard();
        toast(t("sharing.made_public"));
        onDone();
      },
      { clear: true },
    );
  return (
    <Card
      title={t("sharing.public_title")}
      class="make-public-card"
      onClose={closeCard}
      busy={command.busy}
      actions={
        <>
          <button type="button" class="button" onClick={closeCard}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="make_public" disabled={!category} onClick={publish}>
            {t("sharing.make_public")}
          </button>
        </>
      }
    >
      <div class="make-public-top">
        {loaded.picture ? (
          <img class="make-public-picture" src={loaded.picture} alt="" />
        ) : (
          <div
            class="make-public-picture make-public-tile"
            style={{ background: `hsl(${tileHue(loaded.title)} 55% 45%)` }}
            aria-hidden="true"
          >
            {[...loaded.title.trim()][0]?.toUpperCase() ?? "?"}
          </div>
        )}
        <p class="make-public-line">{t("sharing.public_line", { title: loaded.title })}</p>
      </div>
      <label class="form-label" for="make-public-description">
        {t("sharing.description")}
      </label>
      <textarea
        id="make-public-description"
        name="description"
        rows={3}
        maxLength={DESCRIPTION_LIMIT}
        data-autofocus
        value={description}
        onInput={(e) => setDescription(e.currentTarget.value)}
      />
      <p class="form-hint make-public-count">
        {t("sharing.characters_left", { n: DESCRIPTION_LIMIT - description.length })}
      </p>
      <FormRow
        label={t("sharing.category")}
        control={(id) => (
          <select id={id} name="category" value={category} onChange={(e) => setCategory(e.currentTarget.value)}>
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
        label={t("sharing.prompts_public")}
        hint={t("sharing.prompts_hint")}
        control={(id) => <Switch id={id} name="prompts" checked={prompts} onChange={setPrompts} />}
      />
      <ErrorLine text={command.error} />
    </Card>
  );
}

// Reads what the card starts from, then shows it; a refusal throws.
export async function openMakePublicCard(commands: Api, task: number, onDone: () => void): Promise<void> {
  const [app, description, categories, picture] = await Promise.all([
    commands.task_app({ task }),
    commands.current_app_description({ task }),
    commands.list_categories().catch(() => [] as string[]),
    capture(task).catch(() => null),
  ]);
  if (app === null) throw new Error(t("sharing.no_app"));
  const title =
    document.querySelector(`.task-stage[data-task="${task}"] .pane[data-window="0"] .window-title`)?.textContent ?? "";
  showCard(
    <MakePublicCard
      commands={commands}
      loaded={{ task, app, title, picture, description, categories }}
      onDone={onDone}
    />,
  );
}

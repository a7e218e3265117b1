// The design-systems card's lists: the views (the built-ins, the person's
// own and, with a library on a server, the public gallery) and the entries
// of the view shown, each opening itself.
import type { DesignChoice, DesignSystem } from "../../lib/api";
import { t } from "../../lib/i18n";

export type View = "builtin" | "own" | "public";

export function Chips({ entry, count = 8 }: { entry: DesignSystem; count?: number }) {
  return (
    <span class="ds-chips" aria-hidden="true">
      {entry.colors.slice(0, count).map((color, i) => (
        <span key={i} class="ds-chip" style={{ background: color.value }} />
      ))}
    </span>
  );
}

function EntryRow(props: { entry: DesignSystem; selected: boolean; onOpen: () => void }) {
  const { entry } = props;
  const line = entry.about || entry.source;
  return (
    <li>
      <button type="button" class="ds-entry" data-id={entry.id} onClick={props.onOpen}>
        <span class="ds-entry-top">
          <span class="ds-name">{entry.name}</span>
          {props.selected && <span class="ds-mark">{t("design.in_use")}</span>}
          {entry.public && !entry.builtin && <span class="ds-mark ds-mark-shared">{t("design.shared")}</span>}
          <Chips entry={entry} />
        </span>
        {(entry.owner_name || line) && (
          <span class="ds-about">
            {entry.owner_name ? `${t("design.by", { owner: entry.owner_name })}${line ? " · " : ""}` : ""}
            {line}
          </span>
        )}
      </button>
    </li>
  );
}

type ListProps = {
  view: View;
  server: boolean;
  shown: DesignSystem[] | null;
  choice: DesignChoice;
  showView: (next: View) => void;
  openEntry: (entry: DesignSystem, edit: boolean) => void;
};

export function DesignList({ view, server, shown, choice, showView, openEntry }: ListProps) {
  return (
    <>
      <div class="ds-views" role="group" aria-label={t("design.views")}>
        {(["builtin", "own", ...(server ? ["public"] : [])] as View[]).map((name) => (
          <button
            type="button"
            key={name}
            class="ds-view"
            name={name}
            aria-pressed={view === name}
            data-autofocus={view === name || undefined}
            onClick={() => showView(name)}
          >
            {t(`design.${name}`)}
          </button>
        ))}
      </div>
      {shown === null && <p class="empty">{t("design.loading")}</p>}
      {shown?.length === 0 && <p class="empty">{t(view === "public" ? "design.none_public" : "design.none_own")}</p>}
      {shown && shown.length > 0 && (
        <ul class="list ds-list">
          {shown.map((e) => (
            <EntryRow
              key={e.id}
              entry={e}
              selected={choice.selected === e.id}
              onOpen={() => openEntry(e, view === "own")}
            />
          ))}
        </ul>
      )}
    </>
  );
}

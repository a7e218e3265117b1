// One app of the library window: its tile opens it, its tick marks it for
// export and its bin deletes it (after a question).
import type { AppSummary } from "../../lib/api";
import { t } from "../../lib/i18n";

type TileProps = {
  app: AppSummary;
  picture?: string;
  ticked: boolean;
  onTick: (on: boolean) => void;
  onOpen: () => void;
  onDelete: () => void;
};

export function Tile({ app, picture, ticked, onTick, onOpen, onDelete }: TileProps) {
  const title = app.title || t("library.untitled");
  return (
    <div class={ticked ? "library-item ticked" : "library-item"}>
      <input
        type="checkbox"
        class="library-tick"
        name="library_tick"
        data-app={app.id}
        checked={ticked}
        aria-label={t("library.tick", { title })}
        title={t("library.tick", { title })}
        onChange={(e) => onTick((e.target as HTMLInputElement).checked)}
      />
      <button type="button" class="library-tile" data-app={app.id} title={app.prompt || title} onClick={onOpen}>
        <span class="library-picture" aria-hidden="true">
          {picture ? (
            <img src={picture} alt="" />
          ) : (
            <span class="library-initial">{title.slice(0, 1).toUpperCase()}</span>
          )}
        </span>
        <span class="library-title">{title}</span>
      </button>
      <button
        type="button"
        class="library-delete icon-button"
        name="library_delete"
        aria-label={t("library.delete", { title })}
        title={t("library.delete", { title })}
        onClick={onDelete}
      >
        <TrashIcon />
      </button>
    </div>
  );
}

function TrashIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path
        d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5"
        fill="none"
        stroke="currentColor"
        stroke-width="1.4"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
    </svg>
  );
}

// One app of the public gallery: its picture (or its initial on a tile of
// its own colour), its title, who made it and, where the server takes
// ratings, its stars.
import type { PublicApp } from "../../lib/gallery_api";
import { t } from "../../lib/i18n";

type GalleryTileProps = { app: PublicApp; picture?: string; ratings: boolean; onOpen: () => void };

// A colour of its own for each app without a picture, steady across openings.
function tileHue(key: string): number {
  let hash = 0;
  for (const char of key) hash = (hash * 31 + char.charCodeAt(0)) % 360;
  return hash;
}

export function GalleryTile({ app, picture, ratings, onOpen }: GalleryTileProps) {
  const title = app.title || t("library.untitled");
  const by = app.mine ? t("gallery.by_you") : app.owner_name;
  const described = app.description || app.prompt;
  return (
    <button
      type="button"
      class="gallery-tile"
      data-owner={app.owner}
      data-app={app.id}
      title={described ? `${title}\n${described}` : title}
      onClick={onOpen}
    >
      <span class="gallery-picture" aria-hidden="true" style={{ "--tile-hue": tileHue(`${app.owner}/${app.id}`) }}>
        {picture ? (
          <img src={picture} alt="" />
        ) : (
          <span class="gallery-initial">{title.slice(0, 1).toUpperCase()}</span>
        )}
      </span>
      <span class="gallery-title">{title}</span>
      <span class="gallery-meta">
        <span class="gallery-by">{by}</span>
        {ratings && <Stars rating={app.rating ?? 0} count={app.ratings} />}
      </span>
    </button>
  );
}

function Stars({ rating, count }: { rating: number; count: number }) {
  if (count === 0) return <span class="gallery-stars none">{t("gallery.no_ratings")}</span>;
  const shown = rating.toFixed(1);
  const said = t("gallery.rated", { rating: shown, count });
  return (
    <span class="gallery-stars" role="img" aria-label={said} title={said}>
      <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
        <path d="M8 1.2l2 4.3 4.7.6-3.4 3.2.9 4.7L8 11.7 3.8 14l.9-4.7L1.3 6.1 6 5.5z" fill="currentColor" />
      </svg>
      <span aria-hidden="true">
        {shown} <span class="gallery-count">({count})</span>
      </span>
    </span>
  );
}

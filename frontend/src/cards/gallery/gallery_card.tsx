// The public gallery window: the apps the server's accounts made public, as
// tiles, 40 a page, the next page asked for as the last tile comes near the
// view; narrowed by a search text (asked again once typing pauses) and
// sorted. A tile opens its app on the screen of the task in front: someone
// else's app is copied into the library first, the person's own opens from
// the library.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { PublicApp, PublicQuery } from "../../lib/gallery_api";
import { t } from "../../lib/i18n";
import { closeTask, frontTask } from "../../lib/front_task";
import { shownWindowCount } from "../../stage/screens";
import { makeWay } from "../../stage/make_way";
import { Card, ErrorLine } from "../../kit/card";
import { closeCard, showCard } from "../../kit/host";
import { errorText } from "../../kit/command";
import { GalleryPictures, pictureKey } from "./gallery_pictures";
import { GalleryTile } from "./gallery_tile";
import { RatingPanel } from "./rating_panel";
import { openAfterTerms } from "./terms_card";

export const GALLERY_PAGE = 40;
// How near the view the last tile is when the next page is asked for.
const NEAR_END_PX = 400;
// How long typing must pause before the search is asked.
const TYPING_PAUSE_MS = 250;

type Sort = NonNullable<PublicQuery["sort"]>;
const SORTS: { value: Sort; key: string }[] = [
  { value: "", key: "gallery.sort.recent" },
  { value: "rating", key: "gallery.sort.rating" },
  { value: "ratings", key: "gallery.sort.ratings" },
  { value: "name", key: "gallery.sort.name" },
];

function GalleryCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [typed, setTyped] = useState("");
  const [q, setQ] = useState("");
  const [sort, setSort] = useState<Sort>("");
  const [apps, setApps] = useState<PublicApp[]>([]);
  const [next, setNext] = useState<string | null>(null);
  const [total, setTotal] = useState<number | null>(null);
  const [nobody, setNobody] = useState(false);
  const [ratings, setRatings] = useState(true);
  const [canReport, setCanReport] = useState(false);
  // The app whose ratings and comments are shown instead of the grid.
  const [detail, setDetail] = useState<PublicApp | null>(null);
  const [loading, setLoading] = useState(true);
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState("");
  const [pictures, setPictures] = useState<Record<string, string>>({});
  const grid = useRef<HTMLDivElement>(null);
  // The search the pages in hand belong to; an answer for an older one is dropped.
  const generation = useRef(0);
  const loadingRef = useRef(false);
  const picturesRef = useRef<GalleryPictures | null>(null);
  picturesRef.current ??= new GalleryPictures(commands, (key, url) =>
    setPictures((shown) => (shown[key] === url ? shown : { ...shown, [key]: url })),
  );

  useEffect(() => {
    const timer = setTimeout(() => setQ(typed.trim()), TYPING_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  async function loadPage(cursor: string | null, mine: number) {
    loadingRef.current = true;
    setLoading(true);
    try {
      const page = await commands.list_public_apps({ query: { limit: GALLERY_PAGE, cursor, q, sort } });
      if (mine !== generation.current) return;
      setError("");
      setRatings(page.ratings);
      setCanReport(page.can_report);
      setTotal(page.total);
      if (cursor === null && page.all === 0) setNobody(true);
      setApps((shown) => {
        const base = cursor === null ? [] : shown;
        const seen = new Set(base.map(pictureKey));
        // An app that moved between pages while they were asked is shown once.
        const added = page.apps.filter((app) => !seen.has(pictureKey(app)) && (seen.add(pictureKey(app)), true));
        return [...base, ...added];
      });
      setNext(page.next);
    } catch (failure) {
      if (mine === generation.current) setError(errorText(failure));
    } finally {
      if (mine === generation.current) {
        loadingRef.current = false;
        setLoading(false);
      }
    }
  }

  const reload = () => {
    const mine = ++generation.current;
    setNext(null);
    grid.current?.scrollTo?.({ top: 0 });
    void loadPage(null, mine);
  };
  useEffect(reload, [q, sort]);

  function loadMoreIfNear() {
    const element = grid.current;
    const last = element?.lastElementChild;
    if (!element || !last || next === null || loadingRef.current) return;
    if (last.getBoundingClientRect().top - element.getBoundingClientRect().bottom <= NEAR_END_PX)
      void loadPage(next, generation.current);
  }
  // A grid not yet full asks for the next page at once.
  useEffect(loadMoreIfNear, [apps, next]);

  // Pictures only for the tiles in view.
  useEffect(() => {
    const element = grid.current;
    const loader = picturesRef.current!;
    if (!element) return;
    const byKey = new Map(apps.map((app) => [pictureKey(app), app]));
    const keyOf = (tile: Element) => `${(tile as HTMLElement).dataset.owner}/${(tile as HTMLElement).dataset.app}`;
    const tiles = Array.from(element.querySelectorAll(".gallery-tile"));
    if (typeof IntersectionObserver === "undefined") {
      loader.seen(apps, []);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) =>
        loader.seen(
          entries.filter((e) => e.isIntersecting).flatMap((e) => byKey.get(keyOf(e.target)) ?? []),
          entries.filter((e) => !e.isIntersecting).map((e) => keyOf(e.target)),
        ),
      { root: element },
    );
    tiles.forEach((tile) => observer.observe(tile));
    return () => observer.disconnect();
  }, [apps]);

  async function open(app: PublicApp) {
    const before = frontTask();
    const task = makeWay(before);
    setOpening(true);
    try {
      // With windows beside the app, the app takes window 0 and they stay.
      const window = task === before && shownWindowCount() > 0 ? 0 : undefined;
      if (app.mine) await commands.open_from_cache({ task, id: app.id, window });
      else
        await commands.open_public_app({
          task,
          owner: app.owner,
          id: app.id,
          prompt: app.prompt,
          by: app.owner_name || null,
          thumb: pictures[pictureKey(app)] ?? null,
          window,
        });
      onClose();
    } catch (failure) {
      if (task !== before) await closeTask(task);
      setError(errorText(failure));
      setOpening(false);
    }
  }

  if (nobody)
    return (
      <Card title={t("gallery.heading")} class="gallery-card gallery-card-empty" onClose={onClose}>
        <p class="gallery-nobody" role="status">
          {t("gallery.nobody")}
        </p>
      </Card>
    );

  const searching = q !== "";
  return (
    <Card title={t("gallery.heading")} class="gallery-card" onClose={onClose} busy={opening}>
      {detail && (
        <RatingPanel
          commands={commands}
          app={detail}
          canReport={canReport}
          ratings={ratings}
          onBack={() => {
            const key = pictureKey(detail);
            setDetail(null);
            // Back on the tile's button the panel was opened from.
            setTimeout(() =>
              grid.current
                ?.querySelector<HTMLElement>(`.gallery-cell[data-key="${CSS.escape(key)}"] button[name=ratings]`)
                ?.focus(),
            );
          }}
          onOpen={() => void open(detail)}
          onBlocked={(closeApp) => {
            if (closeApp) setDetail(null);
            reload();
          }}
        />
      )}
      <div class="gallery-filters" hidden={detail !== null}>
        <input
          type="search"
          name="gallery_search"
          data-autofocus
          placeholder={t("gallery.search")}
          aria-label={t("gallery.search")}
          value={typed}
          onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
        />
        <select
          name="gallery_sort"
          aria-label={t("gallery.sort")}
          value={sort}
          onChange={(e) => setSort((e.target as HTMLSelectElement).value as Sort)}
        >
          {SORTS.map((entry) => (
            <option key={entry.value} value={entry.value}>
              {t(entry.key)}
            </option>
          ))}
        </select>
        {total !== null && (
          <span class="gallery-total" aria-live="polite">
            {t("gallery.total", { n: total })}
          </span>
        )}
      </div>
      <ErrorLine text={error} />
      <div
        class="gallery-grid"
        ref={grid}
        onScroll={loadMoreIfNear}
        aria-busy={loading || undefined}
        hidden={detail !== null}
      >
        {apps.map((app) => (
          <div key={pictureKey(app)} class="gallery-cell" data-key={pictureKey(app)}>
            <GalleryTile
              app={app}
              picture={pictures[pictureKey(app)]}
              ratings={ratings}
              onOpen={() => void open(app)}
            />
            {(ratings || (canReport && !app.mine)) && (
              <button
                type="button"
                class="icon-button gallery-details"
                name="ratings"
                title={t("rating.open_panel")}
                aria-label={t("rating.open_panel_for", { title: app.title || t("library.untitled") })}
                onClick={() => setDetail(app)}
              >
                ★
              </button>
            )}
          </div>
        ))}
        {!loading && !error && apps.length === 0 && (
          <p class="gallery-empty">{searching ? t("gallery.no_match") : t("gallery.nobody")}</p>
        )}
      </div>
    </Card>
  );
}

// After the Terms of Service are agreed to (terms_card.tsx).
export function openGalleryCard(commands: Api): void {
  void openAfterTerms(commands, () => showCard(<GalleryCard commands={commands} onClose={closeCard} />));
}

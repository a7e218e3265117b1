// The library window: the person's apps as tiles, filtered by a search text,
// a category, a kind and a sort order, loaded a page at a time as the grid
// scrolls. A tile opens its app on the screen of the task in front; one
// ticked tile can be exported as an app file, several as one ZIP archive.
// Its filters, tiles and export buttons are drawn by files of their own
// beside this one.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, AppSummary } from "../../lib/api";
import { t } from "../../lib/i18n";
import { closeTask, frontTask, openTasks, setFrontTask } from "../../lib/front_task";
import { shownWindowCount, taskApp } from "../../stage/screens";
import { makeWay } from "../../stage/make_way";
import { Card, ErrorLine } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard, toast } from "../../kit/host";
import { LibraryPictures } from "./library_pictures";
import { errorText } from "../../kit/command";
import { LibraryFilters, type Filter } from "./library_filters";
import { TickedActions } from "./library_ticked";
import { Tile } from "./library_tile";

export const PAGE_SIZE = 60;
// How close to the end of the grid the next page is asked for.
const NEAR_END_PX = 240;

type LibraryCardProps = { commands: Api; categories: string[]; onClose: () => void; note?: string };

function LibraryCard({ commands, categories, onClose, note: firstNote = "" }: LibraryCardProps) {
  const [filter, setFilter] = useState<Filter>({ q: "", category: "", kind: "all", sort: "recent" });
  const [typed, setTyped] = useState("");
  const [apps, setApps] = useState<AppSummary[]>([]);
  const [next, setNext] = useState<number | null>(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [pictures, setPictures] = useState<Record<number, string>>({});
  const [deleting, setDeleting] = useState<AppSummary | null>(null);
  const [ticked, setTicked] = useState<number[]>([]);
  const [exporting, setExporting] = useState(false);
  const [note, setNote] = useState(firstNote);
  const grid = useRef<HTMLDivElement>(null);
  // The filter the pages in hand belong to; an answer for an older one is dropped.
  const generation = useRef(0);
  const loadingRef = useRef(false);
  const picturesRef = useRef<LibraryPictures | null>(null);
  if (!picturesRef.current)
    picturesRef.current = new LibraryPictures(commands, (id, url) =>
      setPictures((shown) => (shown[id] === url ? shown : { ...shown, [id]: url })),
    );

  // The search waits for a pause in typing.
  useEffect(() => {
    const timer = setTimeout(() => setFilter((f) => (f.q === typed.trim() ? f : { ...f, q: typed.trim() })), 250);
    return () => clearTimeout(timer);
  }, [typed]);

  async function loadPage(offset: number, mine: number) {
    if (loadingRef.current && offset !== 0) return;
    loadingRef.current = true;
    setLoading(true);
    try {
      const page = await commands.list_apps_page({
        query: {
          limit: PAGE_SIZE,
          offset,
          q: filter.q,
          category: filter.category,
          kind: filter.kind,
          sort: filter.sort,
        },
      });
      if (mine !== generation.current) return;
      setError("");
      setApps((shown) => {
        const base = offset === 0 ? [] : shown;
        const seen = new Set(base.map((app) => app.id));
        // An app that moved between pages is shown once.
        return [...base, ...page.apps.filter((app) => !seen.has(app.id) && (seen.add(app.id), true))];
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

  useEffect(() => {
    const mine = ++generation.current;
    loadingRef.current = false;
    setNext(null);
    grid.current?.scrollTo?.({ top: 0 });
    void loadPage(0, mine);
  }, [filter]);

  function loadMoreIfNear() {
    const element = grid.current;
    if (!element || next === null || loadingRef.current) return;
    if (element.scrollTop + element.clientHeight >= element.scrollHeight - NEAR_END_PX)
      void loadPage(next, generation.current);
  }
  // A grid not yet full asks for the next page at once.
  useEffect(loadMoreIfNear, [apps, next]);

  // Pictures only for the tiles in view.
  useEffect(() => {
    const element = grid.current;
    const loader = picturesRef.current!;
    if (!element) return;
    const tiles = Array.from(element.querySelectorAll<HTMLElement>(".library-tile"));
    const idOf = (tile: Element) => Number((tile as HTMLElement).dataset.app);
    if (typeof IntersectionObserver === "undefined") {
      void loader.inView(tiles.map(idOf));
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => void loader.inView(entries.filter((e) => e.isIntersecting).map((e) => idOf(e.target))),
      { root: element },
    );
    tiles.forEach((tile) => observer.observe(tile));
    return () => observer.disconnect();
  }, [apps]);

  // A task that already shows the app comes to the front. Otherwise, with
  // multitasking on, a task that shows or asked for something keeps it and a
  // new task beside it takes the app; with it off, the app in front is
  // replaced, and a note says which one went.
  async function open(app: AppSummary) {
    const showing = openTasks().find((task) => taskApp(task)?.app === app.id);
    if (showing !== undefined) {
      setFrontTask(showing);
      onClose();
      return;
    }
    const before = frontTask();
    const replaced = taskApp(before);
    const task = makeWay(before);
    try {
      // With windows beside the app, the app takes window 0 and they stay.
      const window = task === before && shownWindowCount() > 0 ? 0 : undefined;
      await commands.open_from_cache({ task, id: app.id, window });
      onClose();
      if (task === before && replaced)
        toast(t("library.replaced", { title: app.title || t("library.untitled"), was: replaced.title }));
    } catch (failure) {
      if (task !== before) await closeTask(task);
      setError(errorText(failure));
    }
  }

  const tick = (id: number, on: boolean) =>
    setTicked((was) => (on ? (was.includes(id) ? was : [...was, id]) : was.filter((other) => other !== id)));

  // One ticked app leaves as an app file, several as one archive; the
  // dialog asks where.
  async function exportTicked() {
    if (ticked.length === 0) return;
    setExporting(true);
    setNote("");
    try {
      const path =
        ticked.length === 1
          ? await commands.export_app({ id: ticked[0] })
          : await commands.export_apps_zip({ ids: ticked });
      setError("");
      if (path !== null) {
        setTicked([]);
        setNote(t("appfile.exported", { path }));
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setExporting(false);
    }
  }

  // For good, without the trash, once the person confirmed.
  async function remove(app: AppSummary) {
    try {
      await commands.delete_app({ id: app.id });
      setApps((shown) => shown.filter((other) => other.id !== app.id));
      tick(app.id, false);
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  const set = (change: Partial<Filter>) => setFilter((f) => ({ ...f, ...change }));
  const empty = !loading && apps.length === 0 && !error;
  return (
    <Card
      title={t("library.heading")}
      class="library-card"
      onClose={onClose}
      busy={exporting}
      actions={
        ticked.length > 0 && (
          <TickedActions count={ticked.length} untick={() => setTicked([])} exportTicked={() => void exportTicked()} />
        )
      }
    >
      <LibraryFilters typed={typed} setTyped={setTyped} filter={filter} set={set} categories={categories} />
      <ErrorLine text={error} />
      {note && (
        <p class="library-note" role="status">
          {note}
        </p>
      )}
      <div
        class={ticked.length > 0 ? "library-grid ticking" : "library-grid"}
        ref={grid}
        onScroll={loadMoreIfNear}
        aria-busy={loading || undefined}
      >
        {apps.map((app) => (
          <Tile
            key={app.id}
            app={app}
            picture={pictures[app.id] ?? picturesRef.current!.kept(app.id)}
            ticked={ticked.includes(app.id)}
            onTick={(on) => tick(app.id, on)}
            onOpen={() => void open(app)}
            onDelete={() => setDeleting(app)}
          />
        ))}
        {empty && (
          <p class="library-empty">
            {filter.q || filter.category || filter.kind !== "all" ? t("library.no_match") : t("library.empty")}
          </p>
        )}
      </div>
      {deleting && (
        <ConfirmDialog
          heading={t("library.delete_heading", { title: deleting.title || t("library.untitled") })}
          confirm={t("library.delete_confirm")}
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const app = deleting;
            setDeleting(null);
            void remove(app);
          }}
        />
      )}
    </Card>
  );
}

// With `exporting`, the card opens saying how apps are picked for export.
export async function openLibraryCard(commands: Api, { exporting = false } = {}): Promise<void> {
  // The category menu works without them.
  const categories = await commands.list_categories().catch(() => [] as string[]);
  const note = exporting ? t("library.export_hint") : "";
  showCard(<LibraryCard commands={commands} categories={categories} onClose={closeCard} note={note} />);
}

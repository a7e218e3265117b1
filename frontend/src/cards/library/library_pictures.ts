// The pictures of the library window's tiles. Only tiles that come into
// view ask for theirs, at most 12 ids per call; a picture is kept with its
// revision and fetched again only when the library reports a new one. A
// library that keeps no revisions sends every picture in one call instead.
import type { Api } from "../../lib/api";

export const PICTURES_PER_CALL = 12;

type Kept = { rev: string | undefined; url: string };

// Kept between openings of the window, so pictures already seen are not
// fetched again.
export type PictureCache = Map<number, Kept>;
export const sharedPictureCache: PictureCache = new Map();

export class LibraryPictures {
  private revs: Map<number, string> | null = null;
  private ready: Promise<void>;
  private asked = new Set<number>();

  constructor(
    private commands: Api,
    private shown: (id: number, url: string) => void,
    private cache: PictureCache = sharedPictureCache,
  ) {
    this.ready = this.start();
  }

  // The picture already kept for an app, if any.
  kept(id: number): string | undefined {
    return this.cache.get(id)?.url;
  }

  private async start(): Promise<void> {
    try {
      const revs = await this.commands.app_thumb_revs();
      this.revs = new Map(Object.entries(revs).map(([id, rev]) => [Number(id), rev]));
    } catch {
      // No revisions: every picture at once, and nothing to ask later.
      try {
        const all = await this.commands.app_thumbs({});
        for (const [id, url] of Object.entries(all)) this.keep(Number(id), undefined, url);
      } catch {
        // The tiles keep their initials.
      }
    }
  }

  private keep(id: number, rev: string | undefined, url: string) {
    this.cache.set(id, { rev, url });
    this.shown(id, url);
  }

  // Tiles that came into view.
  async inView(ids: number[]): Promise<void> {
    await this.ready;
    const revs = this.revs;
    if (!revs) return;
    const wanted = ids.filter((id) => {
      const rev = revs.get(id);
      if (rev === undefined || this.asked.has(id)) return false;
      const kept = this.cache.get(id);
      if (kept && kept.rev === rev) {
        this.shown(id, kept.url);
        return false;
      }
      return true;
    });
    for (const id of wanted) this.asked.add(id);
    for (let at = 0; at < wanted.length; at += PICTURES_PER_CALL) {
      const group = wanted.slice(at, at + PICTURES_PER_CALL);
      try {
        const got = await this.commands.app_thumbs({ ids: group });
        for (const [id, url] of Object.entries(got)) this.keep(Number(id), revs.get(Number(id)), url);
      } catch {
        // Asked again when the tiles come into view again.
        for (const id of group) this.asked.delete(id);
      }
    }
  }
}

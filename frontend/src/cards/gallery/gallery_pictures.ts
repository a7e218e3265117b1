// The pictures of the gallery's tiles. A tile asks for its picture only
// once it is in view and only when the server has one (`thumb_rev`); at
// most three are fetched at a time, and a tile that left the view before
// its turn is asked again when it comes back. Pictures are kept on this
// computer by "<owner>/<id>" with the `thumb_rev` they were fetched for, so
// an unchanged picture is not fetched again.
import type { Api } from "../../lib/api";
import type { PublicApp } from "../../lib/gallery_api";

export const PICTURES_AT_ONCE = 3;

type Kept = { rev: string; url: string };

// Where pictures are kept between openings and runs of the program.
export type PictureShelf = {
  get(key: string): Promise<Kept | undefined>;
  put(key: string, kept: Kept): Promise<void>;
};

export const pictureKey = (app: Pick<PublicApp, "owner" | "id">): string => `${app.owner}/${app.id}`;

// IndexedDB rather than the window's local storage: the pictures would
// crowd out the pages' own stored data there. Without IndexedDB the
// pictures are kept for this run only.
function openShelf(): PictureShelf {
  const memory = new Map<string, Kept>();
  const database: Promise<IDBDatabase | null> = new Promise((resolve) => {
    try {
      const request = indexedDB.open("doskel-gallery", 1);
      request.onupgradeneeded = () => request.result.createObjectStore("pictures");
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  const store = async (mode: IDBTransactionMode) =>
    (await database)?.transaction("pictures", mode).objectStore("pictures") ?? null;
  const done = <T>(request: IDBRequest<T>) =>
    new Promise<T | undefined>((resolve) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(undefined);
    });
  return {
    async get(key) {
      const kept = memory.get(key);
      if (kept) return kept;
      const pictures = await store("readonly").catch(() => null);
      const found = pictures ? ((await done(pictures.get(key))) as Kept | undefined) : undefined;
      if (found) memory.set(key, found);
      return found;
    },
    async put(key, kept) {
      memory.set(key, kept);
      const pictures = await store("readwrite").catch(() => null);
      if (pictures) await done(pictures.put(kept, key));
    },
  };
}

let sharedShelf: PictureShelf | null = null;
const shelf = (): PictureShelf => (sharedShelf ??= openShelf());

export class GalleryPictures {
  private waiting: PublicApp[] = [];
  private running = 0;
  private asked = new Set<string>();
  private visible = new Set<string>();

  constructor(
    private commands: Api,
    private shown: (key: string, url: string) => void,
    private kept: PictureShelf = shelf(),
  ) {}

  // The tiles that came into view and those that left it.
  seen(entered: PublicApp[], left: string[]): void {
    for (const key of left) this.visible.delete(key);
    for (const app of entered) {
      const key = pictureKey(app);
      this.visible.add(key);
      if (app.thumb_rev === null || this.asked.has(key)) continue;
      this.asked.add(key);
      void this.lookUp(app, key, app.thumb_rev);
    }
  }

  private async lookUp(app: PublicApp, key: string, rev: string) {
    const kept = await this.kept.get(key).catch(() => undefined);
    if (kept && kept.rev === rev) {
      this.shown(key, kept.url);
      return;
    }
    // A picture the server sent with the listing needs no call of its own.
    if (app.thumb) {
      this.keep(key, rev, app.thumb);
      return;
    }
    this.waiting.push(app);
    this.pump();
  }

  private keep(key: string, rev: string, url: string) {
    void this.kept.put(key, { rev, url }).catch(() => undefined);
    this.shown(key, url);
  }

  private pump() {
    while (this.running < PICTURES_AT_ONCE && this.waiting.length > 0) {
      const app = this.waiting.shift()!;
      const key = pictureKey(app);
      if (!this.visible.has(key)) {
        this.asked.delete(key);
        continue;
      }
      this.running++;
      this.commands
        .public_app_thumb({ owner: app.owner, id: app.id })
        .then((url) => {
          if (url) this.keep(key, app.thumb_rev!, url);
        })
        // Asked again when the tile comes into view again.
        .catch(() => this.asked.delete(key))
        .finally(() => {
          this.running--;
          this.pump();
        });
    }
  }
}

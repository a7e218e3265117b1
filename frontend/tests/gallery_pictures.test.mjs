// The gallery's tile pictures over a fake back end: at most three calls at
// a time, none for a tile without a picture or one that left the view
// before its turn, and none for a picture kept with the same revision.
import { test } from "node:test";
import assert from "node:assert/strict";
import { importBundled, settle } from "./support/dom.mjs";

const { GalleryPictures } = await importBundled("frontend/src/cards/gallery/gallery_pictures.ts");
const { commandsOver } = await importBundled("frontend/src/lib/api.ts");

const app = (id, rev = "r1") => ({ owner: "u2", id, thumb_rev: rev, thumb: null });

// public_app_thumb answers only when the test lets it.
function heldBackEnd() {
  const held = [];
  let most = 0;
  const commands = commandsOver((name, args) => {
    assert.equal(name, "public_app_thumb");
    return new Promise((resolve) => {
      held.push({ id: args.id, answer: () => resolve(`data:image/png;base64,${args.id}`) });
      most = Math.max(most, held.filter((call) => !call.done).length);
    });
  });
  const answerAll = async () => {
    await settle();
    while (held.some((call) => !call.done)) {
      for (const call of held.filter((c) => !c.done)) {
        call.done = true;
        call.answer();
      }
      await settle();
    }
  };
  return { commands, held, most: () => most, answerAll };
}

function memoryShelf() {
  const kept = new Map();
  return { kept, get: async (key) => kept.get(key), put: async (key, value) => void kept.set(key, value) };
}

test("three pictures at a time, only for tiles still in view", async () => {
  const back = heldBackEnd();
  const shelf = memoryShelf();
  const shown = new Map();
  const loader = new GalleryPictures(back.commands, (key, url) => shown.set(key, url), shelf);
  loader.seen([app(1), app(2), app(3), app(4), app(5), app(6), { ...app(7), thumb_rev: null }], []);
  await settle();
  assert.deepEqual(
    back.held.map((call) => call.id),
    [1, 2, 3],
  );
  // Tile 5 scrolled away before its turn: it is not fetched, and is asked
  // for again once it is back in view.
  loader.seen([], ["u2/5"]);
  await back.answerAll();
  assert.equal(back.most(), 3);
  assert.deepEqual(
    back.held.map((call) => call.id),
    [1, 2, 3, 4, 6],
  );
  assert.equal(shown.get("u2/6"), "data:image/png;base64,6");
  assert.equal(shown.has("u2/7"), false);
  loader.seen([app(5)], []);
  await back.answerAll();
  assert.equal(back.held.at(-1).id, 5);
  assert.deepEqual(shelf.kept.get("u2/1"), { rev: "r1", url: "data:image/png;base64,1" });

  // Another opening: a kept picture of the same revision is shown without a
  // call, one of another revision is fetched again.
  const next = heldBackEnd();
  const again = new GalleryPictures(next.commands, (key, url) => shown.set(key, url), shelf);
  again.seen([app(1), app(2, "r2")], []);
  await next.answerAll();
  assert.deepEqual(
    next.held.map((call) => call.id),
    [2],
  );
});

// The data host against a real GUN relay on 127.0.0.1 that applies the built
// rules, with the arbiter deciding claims: owners, members and visitors, each
// a host with a SEA pair of its own.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "esbuild";
import { closeGun, loadGun, quietly, startGunRelay } from "../../e2e/support/gun_relay.mjs";
import { startGunArbiter } from "../../e2e/support/gun_arbiter.mjs";

const folder = mkdtempSync(join(tmpdir(), "doskel-host-"));
const out = join(folder, "dist");
execFileSync("node", ["frontend/build.mjs", out]);
const rulesPath = join(out, "data", "rules.mjs");
const code = (await build({ entryPoints: ["frontend/src/data/host.ts"], bundle: true, format: "esm", write: false }))
  .outputFiles[0].text;
const { startDataHost, realClock, WAITS } = await import("data:text/javascript," + encodeURIComponent(code));
const Gun = loadGun();

let relay = await startGunRelay({ folder: join(folder, "relay"), rulesPath });
const arbiter = await startGunArbiter({ relay: relay.url, rulesPath });
const hosts = [];
after(async () => {
  for (const h of hosts) h.close();
  for (const g of readers) closeGun(g);
  arbiter.stop();
  await relay.stop();
});
// The relay's store may still be writing when the tests end.
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));

// A silent arbiter's wait is cut short; every other wait keeps its length.
const clock = { now: realClock.now, later: (ms, fn) => realClock.later(ms === WAITS.claim ? 300 : ms, fn) };
const memory = { radisk: false, rfs: false, stats: false };
// Plain GUN clients that look at the relay's graph past any host.
const readers = [];
const reader = (peer = relay.url) => {
  const g = Gun({ peers: [peer], ...memory, axe: false, multicast: false, localStorage: false });
  readers.push(g);
  return g;
};

async function participant({ withArbiter = true, peers = [relay.url] } = {}) {
  const pair = await Gun.SEA.pair();
  const host = startDataHost({ Gun, peers, pair, arbiter: withArbiter ? arbiter.pub : null, store: memory, clock });
  hosts.push(host);
  await host.ready;
  return { host, pair, pub: pair.pub };
}

let uids = 0;
const newUid = () => `space${++uids}${Date.now().toString(16)}`;

// The listing once it shows what `when` looks for; waits on the host's own
// changes, never on time.
async function seen(space, when) {
  for (;;) {
    const changed = space.nextChange();
    const listing = await space.list({});
    if (when(listing)) return listing;
    await changed;
  }
}
const failure = (promise) =>
  promise.then(
    (v) => ({ value: v }),
    (e) => e,
  );
const keysOf = (listing, name) => listing.collections[name].records.map((r) => r.key);

async function published(collections, options = {}) {
  const owner = await participant();
  const uid = newUid();
  const space = owner.host.space(owner.pub, uid);
  await quietly(() => space.publish({ collections, ...options }));
  arbiter.watch(owner.pub, uid);
  return { owner, uid, space };
}

test("visitors write within their share; an owner-written collection takes only the owner's", async () => {
  const { owner, uid, space } = await published({
    board: { write: "visitors", read: "public" },
    news: { write: "owner" },
  });
  const visitor = await participant();
  const theirs = visitor.host.space(owner.pub, uid);
  for (let i = 0; i < 10; i++) {
    const answer = await theirs.op({ collection: "board", op: "add", value: { n: i } });
    assert.equal(answer.ok, true);
    assert.match(answer.key, /^[0-9a-f]{12}$/);
    assert.equal(answer.synced, true);
  }
  assert.equal(await failure(theirs.op({ collection: "board", op: "add", value: 11 })), "You can send up to 10 here.");
  assert.equal(
    await failure(theirs.op({ collection: "news", op: "add", value: 1 })),
    "Only the owner can change this.",
  );

  const ownersView = await seen(space, (l) => l.collections.board.records.length === 10);
  assert.deepEqual(
    ownersView.collections.board.records.map((r) => [r.value.n, r.author, r.mine]),
    Array.from({ length: 10 }, (_, i) => [i, visitor.pub, false]),
  );
  assert.equal(ownersView.role, "owner");
  const again = await space.list({ since: ownersView.seq });
  assert.deepEqual(again, { seq: ownersView.seq, unchanged: true });
});

test("a private collection: the owner reads a visitor's value, a third participant only the key", async () => {
  const { owner, uid, space } = await published({ votes: { write: "visitors", read: "private" } });
  const [voter, other] = [await participant(), await participant()];
  const ballot = voter.host.space(owner.pub, uid);
  assert.equal(
    await failure(ballot.op({ collection: "votes", op: "put", key: "x", value: 1 })),
    "Only the owner can put records.",
  );
  const { key } = await ballot.op({ collection: "votes", op: "add", value: "yes" });

  const ownersView = await seen(space, (l) => l.collections.votes.records[0]?.value === "yes");
  assert.equal(ownersView.collections.votes.records[0].author, voter.pub);
  const votersView = await seen(ballot, (l) => l.collections.votes.records[0]?.value === "yes");
  assert.equal(votersView.collections.votes.records[0].author, voter.pub);
  const othersView = await seen(other.host.space(owner.pub, uid), (l) => keysOf(l, "votes").includes(key));
  assert.deepEqual(
    othersView.collections.votes.records.map((r) => [r.key, r.author, "value" in r]),
    [[key, "visitor", false]],
  );
});

test("a contested claim goes to one; without an arbiter, or with a silent one, claims fail plainly", async () => {
  const { owner, uid } = await published({ slots: { write: "visitors", read: "public" } });
  const [a, b] = [await participant(), await participant()];
  const spaces = [a, b].map((p) => p.host.space(owner.pub, uid));
  const answers = await Promise.all(
    spaces.map((s) => s.op({ collection: "slots", op: "claim", key: "nine", value: 1 })),
  );
  assert.deepEqual(answers.map((x) => x.ok).sort(), [false, true], JSON.stringify(answers));
  assert.deepEqual(
    answers.find((x) => !x.ok),
    { ok: false, taken: true },
  );
  // Once decided, a later claim on the key is refused without writing.
  const c = await participant();
  const third = c.host.space(owner.pub, uid);
  await seen(third, (l) => keysOf(l, "slots").includes("nine"));
  assert.deepEqual(await third.op({ collection: "slots", op: "claim", key: "nine", value: 2 }), {
    ok: false,
    taken: true,
  });

  const lone = await participant({ withArbiter: false });
  assert.equal(
    await failure(lone.host.space(owner.pub, uid).op({ collection: "slots", op: "claim", key: "ten" })),
    "Claims need the Doskel server, which this copy has no address for.",
  );
  // A space the arbiter does not follow gets no decision.
  const quiet = await participant();
  const unwatched = quiet.host.space(quiet.pub, newUid());
  await quietly(() => unwatched.publish({ collections: { slots: { write: "visitors" } } }));
  const claimer = await participant();
  assert.equal(
    await failure(
      claimer.host.space(quiet.pub, unwatched.uid).op({ collection: "slots", op: "claim", key: "k", value: 1 }),
    ),
    "The Doskel server did not answer; try again in a moment.",
  );
});

test("members: a removed member keeps what it had, cannot open what comes later, and loses its certificate", async () => {
  const declared = { notes: { write: "members", read: "members" } };
  const { owner, uid, space } = await published(declared);
  const [keep, leave] = [await participant(), await participant()];
  for (const m of [keep, leave])
    await quietly(() =>
      space.setMember({ pub: m.pub, epub: m.pair.epub, name: `n${m.pub.slice(0, 3)}`, role: "member" }),
    );
  assert.deepEqual((await space.members()).map((m) => m.pub).sort(), [keep.pub, leave.pub].sort());
  const leaving = leave.host.space(owner.pub, uid);
  const first = await leaving.op({ collection: "notes", op: "add", value: "before" });
  await seen(space, (l) => l.collections.notes.records.some((r) => r.value === "before"));

  await quietly(() => space.removeMember(leave.pub));
  const kept = keep.host.space(owner.pub, uid);
  await seen(kept, (l) => l.role === "member");
  const later = await kept.op({ collection: "notes", op: "add", value: "after" });
  const ownersView = await seen(space, (l) => l.collections.notes.records.some((r) => r.value === "after"));
  assert.deepEqual(
    ownersView.collections.notes.records.map((r) => r.value),
    ["before", "after"],
  );
  const look = reader();
  const storedText = (soul, key) =>
    new Promise((done) =>
      look
        .get(soul)
        .get(key)
        .on((v, _, __, ev) => v !== undefined && (ev.off(), done(v))),
    );
  const record = await storedText(`~${owner.pub}/apps/${uid}/c/notes`, `${later.key}~${keep.pub}`);
  const raw = JSON.parse(record);
  assert.equal((":" in raw ? JSON.parse(raw[":"]) : raw).g, 2);
  assert.equal(await storedText(`~${owner.pub}/apps/${uid}`, `mcert:${leave.pub}`), null);
  assert.equal(typeof (await storedText(`~${owner.pub}/apps/${uid}`, `mcert:${keep.pub}`)), "string");
  const leftView = await seen(leaving, (l) => l.role === "visitor" && keysOf(l, "notes").includes(later.key));
  assert.deepEqual(
    leftView.collections.notes.records.map((r) => "value" in r),
    [false, false],
  );
  assert.equal(
    await failure(leaving.op({ collection: "notes", op: "add", value: "again" })),
    "Only the owner can change this.",
  );
});

test("an access code seals the page; removing it leaves earlier records readable", async () => {
  const { owner, uid, space } = await published({ wall: { write: "visitors", read: "public" } }, { code: "4711" });
  const early = await space.op({ collection: "wall", op: "add", value: "sealed" });
  assert.deepEqual(await space.settings(), { open: true, code: "4711", locked: true });

  const visitor = await participant();
  const theirs = visitor.host.space(owner.pub, uid);
  const shut = await seen(theirs, (l) => keysOf(l, "wall").includes(early.key));
  assert.equal(shut.locked, true);
  assert.equal("value" in shut.collections.wall.records[0], false);
  assert.equal(
    await failure(theirs.op({ collection: "wall", op: "add", value: 1 })),
    "This page needs its access code.",
  );
  assert.equal(await theirs.enterCode("0000"), false);
  assert.equal((await theirs.list({})).locked, true);
  assert.equal(await theirs.enterCode("4711"), true);
  const opened = await theirs.list({});
  assert.equal(opened.locked, false);
  assert.deepEqual(
    opened.collections.wall.records.map((r) => r.value),
    ["sealed"],
  );
  await theirs.op({ collection: "wall", op: "add", value: "from a visitor" });

  await quietly(() => space.publish({ collections: { wall: { write: "visitors", read: "public" } }, code: "" }));
  assert.deepEqual(await space.settings(), { open: true, code: "", locked: false });
  const late = await participant();
  const plain = await seen(
    late.host.space(owner.pub, uid),
    (l) => l.collections.wall.records.filter((r) => "value" in r).length === 2,
  );
  assert.equal(plain.locked, false);
  assert.deepEqual(plain.collections.wall.records.map((r) => r.value).sort(), ["from a visitor", "sealed"]);
});

test("clear empties a collection for everyone; a write into the old epoch is refused", async () => {
  const { owner, uid, space } = await published({ board: { write: "visitors", read: "public" } });
  const visitor = await participant();
  const theirs = visitor.host.space(owner.pub, uid);
  await theirs.op({ collection: "board", op: "add", value: 1 });
  await space.op({ collection: "board", op: "add", value: 2 });
  await seen(space, (l) => l.collections.board.records.length === 2);
  const cleared = await space.op({ collection: "board", op: "clear" });
  assert.deepEqual(Object.keys(cleared), ["ok", "key", "seq"]);
  assert.equal(cleared.key, null);
  assert.deepEqual(keysOf(await space.list({}), "board"), []);
  await seen(theirs, (l) => l.collections.board.records.length === 0);

  // A record dated into epoch 0 by hand, past the host's own checks.
  const cert = await new Promise((done) =>
    reader()
      .get(`~${owner.pub}/apps/${uid}`)
      .get("cert")
      .on((v, _, __, ev) => typeof v === "string" && (ev.off(), done(v))),
  );
  const raw = reader();
  await new Promise((done, failed) => raw.user().auth(visitor.pair, (ack) => (ack.err ? failed(ack.err) : done())));
  const stale = JSON.stringify({ at: Date.now(), ep: 0, v: "old" });
  const refused = await new Promise((done) =>
    raw
      .get(`~${owner.pub}/apps/${uid}/c/board`)
      .get(`old~${visitor.pub}`)
      .put(stale, (ack) => done(ack.err), { opt: { cert } }),
  );
  assert.equal(refused, "That record belongs to data that was cleared.");
  assert.deepEqual(keysOf(await theirs.list({}), "board"), []);
});

test("a write with no relay answers unsynced and reaches the relay once it connects", async () => {
  const own = await startGunRelay({ folder: join(folder, "own"), rulesPath });
  const port = own.port;
  const pair = await Gun.SEA.pair();
  const host = startDataHost({ Gun, peers: [own.url], pair, arbiter: null, store: memory, clock });
  hosts.push(host);
  await host.ready;
  const uid = newUid();
  const space = host.space(pair.pub, uid);
  await quietly(() => space.publish({ collections: { notes: { write: "owner" } } }));
  await own.stop();

  const answer = await space.op({ collection: "notes", op: "put", key: "offline", value: "kept" });
  assert.deepEqual(answer, { ok: true, key: "offline", seq: answer.seq, synced: false });
  assert.equal(host.pending(), 1);
  assert.equal((await space.list({})).synced, false);

  const back = await startGunRelay({ folder: join(folder, "own"), rulesPath, port });
  const text = await new Promise((done) =>
    reader(back.url)
      .get(`~${pair.pub}/apps/${uid}/c/notes`)
      .get("offline")
      .on((v, _, __, ev) => typeof v === "string" && (ev.off(), done(v))),
  );
  assert.match(text, /kept/);
  host.close();
  await back.stop();
});

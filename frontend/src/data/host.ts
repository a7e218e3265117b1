// One participant's copy of shared page data: the spaces this window follows
// on the peer relay, kept in step by GUN, signed and sealed with SEA under
// the participant's own key pair. It answers pages' shared calls from that
// copy and, for the owner, writes a space's manifest, certificates, members
// and access code. Every participant applies the same rules (./rules).
import * as R from "./rules";

/* eslint-disable @typescript-eslint/no-explicit-any */
type Chain = any;
export type GunLib = any;

export type Pair = { pub: string; priv: string; epub: string; epriv: string };

// Time as the host sees it: injectable so that tests need not wait.
export type Clock = { now: () => number; later: (ms: number, fn: () => void) => () => void };
export const realClock: Clock = {
  now: () => Date.now(),
  later: (ms, fn) => {
    const t = setTimeout(fn, ms);
    return () => clearTimeout(t);
  },
};

// How long each wait lasts at most; every one ends early when its thing comes.
export const WAITS = { manifest: 4000, cert: 3000, owner: 3000, publish: 1500, claim: 8000, ack: 2500 };

const REDIAL_MS = 2000;

export type HostOptions = {
  Gun: GunLib;
  peers: string[];
  pair: Pair;
  arbiter?: string | null;
  // Handed to GUN unchanged (where and whether it keeps its copy).
  store?: Record<string, unknown>;
  clock?: Clock;
};

type Json = Record<string, unknown>;
const isObject = (x: unknown): x is Json => typeof x === "object" && x !== null && !Array.isArray(x);
const fail = (text: string): never => {
  throw text;
};

// A value as GUN hands it out of a signed user area: {":": value, "~": signature, ...}.
export function unsigned(stored: unknown): unknown {
  if (typeof stored !== "string" || !stored.startsWith("{")) return stored;
  try {
    const raw = JSON.parse(stored);
    if (isObject(raw) && ":" in raw) return raw[":"];
  } catch {
    // not signed: the text itself
  }
  return stored;
}

const randomBase64 = (n: number) => btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(n))));
const randomHex = (n: number) =>
  Array.from(crypto.getRandomValues(new Uint8Array(n)), (b) => b.toString(16).padStart(2, "0")).join("");

type Write = { soul: string; key: string; value: string | null; cert?: string };
type Outcome = { synced: boolean };
type Waiter = { test: () => boolean; done: (ok: boolean) => void };
type Ring = Record<number, string>;

const newestGeneration = (ring: Ring) => Math.max(0, ...Object.keys(ring).map(Number));

export interface DataHost {
  ready: Promise<void>;
  pub: string;
  pending: () => number;
  space: (owner: string, uid: string) => Space;
  close: () => void;
}

export type Space = ReturnType<typeof makeSpace>;

export function startDataHost(options: HostOptions): DataHost {
  const { Gun, pair } = options;
  if (!pair || typeof pair.pub !== "string" || typeof pair.priv !== "string") fail("The data host needs a key pair.");
  const SEA = Gun.SEA;
  const clock = options.clock ?? realClock;
  const arbiter = R.isPub(options.arbiter) ? options.arbiter : null;
  const peers = options.peers ?? [];
  const gun: Chain = Gun({ peers, axe: false, multicast: false, localStorage: false, ...(options.store ?? {}) });
  const user = gun.user();
  const spaces = new Map<string, Space>();
  const outbox = new Map<string, Write & { answer?: (o: Outcome | string) => void }>();
  let connected = 0;
  let closed = false;

  const ready = new Promise<void>((done, failed) =>
    user.auth(pair, (ack: Json) => (ack.err ? failed(String(ack.err)) : done())),
  );
  ready.catch(() => undefined);

  // Every recorded write goes again each time a peer connects.
  gun.on("hi", function (this: any, peer: unknown) {
    this.to.next(peer);
    connected++;
    for (const entry of outbox.values()) send(entry);
  });
  // GUN drops a peer whose socket closed and, once its one retry failed,
  // never dials it again: the host keeps dialling a lost relay itself.
  let redial = () => {};
  gun.on("bye", function (this: any, peer: unknown) {
    this.to.next(peer);
    connected = Math.max(0, connected - 1);
    redial();
    redial = clock.later(REDIAL_MS, () => {
      const opt = gun.back("opt");
      if (closed || connected > 0) return;
      for (const url of peers) if (!opt.peers?.[url]) opt.mesh?.hi({ url, id: url });
    });
  });

  const outboxKey = (w: Write) => `${w.soul}\u0000${w.key}`;

  function send(entry: Write & { answer?: (o: Outcome | string) => void }) {
    const id = outboxKey(entry);
    const as: Json = { acks: 9 };
    if (entry.cert) as.opt = { cert: entry.cert };
    gun
      .get(entry.soul)
      .get(entry.key)
      .put(
        entry.value,
        (ack: any) => {
          if (outbox.get(id) !== entry || !ack) return;
          // GUN's own "no answer yet" is no refusal; the acknowledgement that
          // counts is the relay's, not the local store's.
          if (ack.err && !ack.lack) {
            outbox.delete(id);
            entry.answer?.(String(ack.err));
            entry.answer = undefined;
          } else if (!ack.err && ack._ && ack._.via) {
            outbox.delete(id);
            entry.answer?.({ synced: true });
            entry.answer = undefined;
          }
        },
        as,
      );
  }

  // A write kept until the relay takes it: answers {synced} or fails with the
  // relay's refusal.
  function write(w: Write): Promise<Outcome> {
    return new Promise((done, failed) => {
      const entry: Write & { answer?: (o: Outcome | string) => void } = { ...w };
      let cancel = () => {};
      entry.answer = (o) => {
        cancel();
        if (typeof o === "string") failed(o);
        else done(o);
      };
      outbox.set(outboxKey(w), entry);
      if (connected === 0) {
        entry.answer({ synced: false });
        entry.answer = undefined;
      } else
        cancel = clock.later(WAITS.ack, () => {
          if (!entry.answer) return;
          entry.answer = undefined;
          done({ synced: false });
        });
      send(entry);
    });
  }

  const host: DataHost = {
    ready,
    pub: pair.pub,
    pending: () => outbox.size,
    space(owner, uid) {
      if (closed) fail("Shared data is not started.");
      if (!R.isPub(owner)) fail("That is not a page's owner.");
      const id = `${owner}/${uid}`;
      let space = spaces.get(id);
      if (!space) {
        space = makeSpace({
          gun,
          SEA,
          pair,
          arbiter,
          clock,
          owner,
          uid,
          write,
          ready,
          hasPeer: () => peers.length > 0,
          pending: () => outbox.size,
        });
        spaces.set(id, space);
      }
      return space;
    },
    close() {
      if (closed) return;
      closed = true;
      redial();
      for (const space of spaces.values()) space.close();
      spaces.clear();
      try {
        user.leave();
      } catch {
        // a user that never signed in has nothing to leave
      }
      const opt = gun.back("opt");
      for (const [url, peer] of Object.entries((opt.peers ?? {}) as Record<string, any>)) {
        delete opt.peers[url];
        clearTimeout(peer.defer);
        peer.wire?.close?.();
      }
      for (const entry of outbox.values()) entry.answer?.({ synced: false });
      outbox.clear();
    },
  };
  return host;
}

type SpaceDeps = {
  gun: Chain;
  SEA: any;
  pair: Pair;
  arbiter: string | null;
  clock: Clock;
  owner: string;
  uid: string;
  write: (w: Write) => Promise<Outcome>;
  ready: Promise<void>;
  hasPeer: () => boolean;
  pending: () => number;
};

function makeSpace(d: SpaceDeps) {
  const { gun, SEA, pair, arbiter, clock, owner, uid } = d;
  const me = pair.pub;
  const isOwner = me === owner;
  const appSoul = R.appSoul(owner, uid);
  let seq = 1;
  let manifest: R.Manifest | null = null;
  let readError: string | null = null;
  let cert: string | null = null;
  const mcerts = new Map<string, string | null>();
  const records: Record<string, R.Records> = {};
  const decisions: Record<string, Record<string, unknown>> = {};
  // Opened values of sealed records, by collection and stored key, with the
  // text they were opened from.
  const opened = new Map<string, { text: string; value: unknown }>();
  let pageKey: string | null = null;
  const ring: Ring = {};
  let code: string | null = null;
  const waiters = new Set<Waiter>();
  const followed = new Set<string>();
  const chains: Chain[] = [];
  let closed = false;

  const changed = () => {
    seq++;
    for (const w of [...waiters]) if (w.test()) (waiters.delete(w), w.done(true));
  };
  // Answers true as soon as `test` holds, false when `ms` pass first.
  const until = (test: () => boolean, ms: number) =>
    new Promise<boolean>((done) => {
      if (test() || closed) return done(test());
      if (ms <= 0) return done(false);
      const w: Waiter = { test, done };
      waiters.add(w);
      const cancel = clock.later(ms, () => {
        if (!waiters.delete(w)) return;
        done(test());
      });
      w.done = (ok) => (cancel(), done(ok));
    });
  const hasManifest = () => manifest !== null || readError !== null;
  const peerWait = (ms: number) => (d.hasPeer() ? ms : 0);

  const selfSecret = () => SEA.secret(pair.epub, pair);
  const ownerSecret = () => (isOwner ? selfSecret() : SEA.secret(manifest?.ownerEpub, pair));
  const open = async (sealed: unknown, key: unknown) => {
    if (typeof key !== "string" || sealed === undefined || sealed === null) return undefined;
    try {
      return await SEA.decrypt(sealed, key);
    } catch {
      return undefined;
    }
  };
  const seal = (value: unknown, key: string) => SEA.encrypt(value, key);

  function follow(chain: Chain, on: (value: unknown, key: string) => void) {
    const each = chain.map();
    chains.push(each, chain);
    each.on((value: unknown, key: string) => {
      if (!closed) on(unsigned(value), key);
    });
  }

  // The page key and the ring, worked out again from the manifest and any
  // code a visitor entered; then every sealed record is opened again.
  // The latest working-out of the keys, which operations wait for.
  let keying: Promise<void> = Promise.resolve();
  function reopenKeys() {
    keying = keying.then(workOutKeys, workOutKeys);
    return keying;
  }
  async function workOutKeys() {
    const m = manifest;
    if (!m) return;
    const mine = m.groupKeys?.[me];
    if (mine !== undefined && mine !== null && (isOwner || m.ownerEpub)) {
      const got = await open(mine, await ownerSecret());
      if (typeof got === "string") ring[1] ??= got;
      else if (isObject(got))
        for (const [gen, key] of Object.entries(got))
          if (Number.isInteger(Number(gen)) && typeof key === "string") ring[Number(gen)] ??= key;
    }
    let key: unknown = null;
    const lock = m.locked;
    if (lock) {
      if (typeof lock.open === "string") key = lock.open;
      if (!key && isOwner) key = await open(lock.owner, await selfSecret());
      if (!key && code !== null && typeof lock.salt === "string")
        key = await open(lock.code, await SEA.work(code, lock.salt));
      if (!key && !isOwner && isObject(lock.members) && m.ownerEpub)
        key = await open(lock.members[me], await ownerSecret());
    }
    pageKey = typeof key === "string" ? key : null;
    const all: Promise<void>[] = [];
    for (const name of Object.keys(records))
      for (const stored of Object.keys(records[name])) all.push(openRecord(name, stored));
    await Promise.all(all);
    changed();
  }

  async function openRecord(name: string, stored: string) {
    const id = `${name}\u0000${stored}`;
    const text = records[name]?.[stored];
    const record = R.readRecord(text);
    if (!record || record.e === undefined) return void opened.delete(id);
    let key: unknown;
    const k = R.readStoredKey(stored, owner);
    if (typeof record.ek === "string") {
      if (isOwner) key = await SEA.secret(record.ek, pair);
      else if (k?.writer === me && manifest?.ownerEpub) key = await ownerSecret();
    } else if (record.g !== undefined) key = ring[R.groupOf(record)];
    else key = pageKey;
    const got = await open(record.e, key);
    if (records[name]?.[stored] !== text || !isObject(got) || !("v" in got)) return;
    const before = opened.get(id);
    if (before?.text === text) return;
    opened.set(id, { text: text as string, value: got.v });
    changed();
  }

  function followCollection(name: string) {
    if (followed.has(name)) return;
    followed.add(name);
    records[name] ??= {};
    decisions[name] ??= {};
    follow(gun.get(R.collectionSoul(owner, uid, name)), (value, stored) => {
      if (records[name][stored] === (value ?? null)) return;
      records[name][stored] = value ?? null;
      changed();
      openRecord(name, stored);
    });
    if (arbiter)
      follow(gun.get(R.claimsSoul(arbiter, owner, uid, name)), (value, key) => {
        decisions[name][key] = value;
        changed();
      });
  }

  follow(gun.get(appSoul), (value, key) => {
    if (key === "manifest") {
      if (value === null || value === undefined) return;
      let raw: unknown;
      try {
        raw = JSON.parse(String(value));
      } catch {
        manifest = null;
        readError = "The page's shared data could not be read.";
        return changed();
      }
      const read = R.normalizeManifest(raw);
      if ("error" in read) {
        manifest = null;
        readError = read.error;
        return changed();
      }
      manifest = read.manifest;
      readError = null;
      for (const name of Object.keys(manifest.collections)) followCollection(name);
      changed();
      reopenKeys();
    } else if (key === "cert") {
      cert = typeof value === "string" ? value : null;
      changed();
    } else if (key.startsWith("mcert:")) {
      mcerts.set(key.slice(6), typeof value === "string" ? value : null);
      changed();
    }
  });

  // Waits -------------------------------------------------------------------

  async function needManifest(missing: string): Promise<R.Manifest> {
    await d.ready;
    await until(hasManifest, WAITS.manifest);
    await keying;
    if (manifest) return manifest;
    return fail(readError ?? missing);
  }
  function ownerOnly(text: string) {
    if (!isOwner) fail(text);
  }

  // The view ------------------------------------------------------------------

  const roleNow = (m: R.Manifest) => R.roleOf(m, owner, me);
  const viewOf = (m: R.Manifest, name: string) =>
    R.view({
      manifest: m,
      owner,
      name,
      records: records[name] ?? {},
      decisions: decisions[name] ?? {},
      viewer: me,
      opened: (stored, record) => {
        const got = opened.get(`${name}\u0000${stored}`);
        return got && got.text === records[name]?.[stored] && R.readRecord(got.text)?.e === record.e
          ? got.value
          : undefined;
      },
    });
  const isLocked = (m: R.Manifest) => !!m.locked && typeof m.locked.open !== "string" && !pageKey;

  // Writing -------------------------------------------------------------------

  const collectionPlace = (name: string) => R.collectionSoul(owner, uid, name);

  async function certificate(m: R.Manifest): Promise<string> {
    if (Object.hasOwn(m.members, me)) {
      await until(() => mcerts.has(me), WAITS.cert);
      const mine = mcerts.get(me);
      if (typeof mine === "string") return mine;
    }
    return cert ?? fail("This page is not taking answers.");
  }

  async function writeRecord(m: R.Manifest, name: string, stored: string, text: string | null): Promise<Outcome> {
    const role = roleNow(m);
    if (text !== null && new TextEncoder().encode(text).length > R.recordBytesLimit(role))
      fail("That is too much to send at once.");
    const w: Write = { soul: collectionPlace(name), key: stored, value: text };
    if (!isOwner) w.cert = await certificate(m);
    const before = records[name]?.[stored] ?? null;
    try {
      return await d.write(w);
    } catch (why) {
      // The relay refused it: what showed at once is taken back.
      if (records[name]) {
        records[name][stored] = before;
        changed();
      }
      throw why;
    }
  }

  async function sealedValue(m: R.Manifest, name: string, value: unknown): Promise<Partial<R.StoredRecord>> {
    const c = m.collections[name];
    const wrapped = { v: value };
    if (c.read === "private") {
      if (isOwner) return { e: await seal(wrapped, await selfSecret()), ek: pair.epub };
      if (!m.ownerEpub) fail("The page is missing its owner's key; publish it again.");
      return { e: await seal(wrapped, await ownerSecret()), ek: pair.epub };
    }
    if (c.read === "members" && m.groupKeys) {
      const g = newestGeneration(ring);
      if (!g) fail("You are not a member of this app's data.");
      return { e: await seal(wrapped, ring[g]), g };
    }
    if (m.locked && typeof m.locked.open !== "string") {
      if (!pageKey) return fail("This page needs its access code.");
      return { e: await seal(wrapped, pageKey) };
    }
    return { v: value ?? null };
  }

  // The stored records of this participant in the current epoch, counted in
  // the graph (a claim not yet decided counts too).
  function ownStored(m: R.Manifest, name: string) {
    const epoch = m.epochs[name] ?? 0;
    let n = 0;
    for (const [stored, text] of Object.entries(records[name] ?? {})) {
      const k = R.readStoredKey(stored, owner);
      const r = R.readRecord(text);
      if (k && r && k.writer === me && r.ep === epoch) n++;
    }
    return n;
  }

  function room(m: R.Manifest, name: string) {
    const c = m.collections[name];
    const full = () => fail(`${R.quoted(name)} is full.`);
    if (isOwner) {
      if (viewOf(m, name).length >= c.max) full();
      return;
    }
    const role = roleNow(m);
    if (!R.mayWrite(m, name, role))
      fail(
        role === "viewer"
          ? "You can only look at this app's data."
          : m.open
            ? "Only the owner can change this."
            : "This page is not taking answers now.",
      );
    if (ownStored(m, name) >= c.perVisitor) fail(`You can send up to ${c.perVisitor} here.`);
    if (viewOf(m, name).length >= c.max) full();
  }

  const validKey = (key: unknown): string => {
    const why = R.keyError(key);
    if (why) fail(why);
    return key as string;
  };

  async function op(args: Json) {
    const m = await needManifest("The server cannot be reached.");
    const name = String(args.collection ?? "");
    if (!Object.hasOwn(m.collections, name)) fail(`This page has no shared collection ${R.quoted(name)}.`);
    const epoch = m.epochs[name] ?? 0;
    const value = args.value === undefined ? null : args.value;
    const now = clock.now();
    const own = (key: string) => R.storedKey(key, me, owner);
    const stored = (key: string) => R.readRecord(records[name]?.[own(key)]);
    const text = async (at: number, extra: Partial<R.StoredRecord> = {}) =>
      R.recordText({ at, u: now, ep: epoch, ...(await sealedValue(m, name, value)), ...extra });
    switch (args.op) {
      case "add": {
        room(m, name);
        let key = randomHex(6);
        while (stored(key)) key = randomHex(6);
        const out = await writeRecord(m, name, own(key), await text(now));
        return { ok: true, key, seq, synced: out.synced };
      }
      case "put": {
        if (!isOwner) fail("Only the owner can put records.");
        const key = validKey(args.key);
        const before = stored(key);
        if (!before) room(m, name);
        const out = await writeRecord(m, name, key, await text(before?.at ?? now));
        return { ok: true, key, seq, synced: out.synced };
      }
      case "claim": {
        const key = validKey(args.key);
        if (isOwner) {
          const before = stored(key);
          const out = await writeRecord(m, name, key, await text(before?.at ?? now));
          return { ok: true, key, seq, synced: out.synced };
        }
        if (!arbiter) fail("Claims need the Doskel server, which this copy has no address for.");
        const shown = viewOf(m, name).find((e) => e.key === key);
        if (R.taken(decisions[name]?.[key], me) || (shown && shown.author !== me)) return { ok: false, taken: true };
        const before = stored(key);
        if (!before) room(m, name);
        await writeRecord(m, name, own(key), await text(before?.at ?? now, { cl: 1 }));
        const decided = await until(() => R.readDecision(decisions[name]?.[key]) !== null, WAITS.claim);
        if (!decided) fail("The Doskel server did not answer; try again in a moment.");
        if (R.readDecision(decisions[name][key])?.w === me) return { ok: true, key, seq };
        await writeRecord(m, name, own(key), null);
        return { ok: false, taken: true };
      }
      case "remove": {
        const key = validKey(args.key);
        const mine = Object.keys(records[name] ?? {}).filter((s) => {
          const k = R.readStoredKey(s, owner);
          return k && k.key === key && (isOwner || k.writer === me) && R.readRecord(records[name][s]);
        });
        if (mine.length === 0) return { ok: true, key, removed: false };
        for (const s of mine) await writeRecord(m, name, s, null);
        return { ok: true, key, removed: true, seq };
      }
      case "clear": {
        if (!isOwner) fail("Only the owner can clear a collection.");
        const next = { ...m, epochs: { ...m.epochs, [name]: epoch + 1 } };
        await storeManifest(next);
        for (const s of Object.keys(records[name] ?? {}))
          if (records[name][s] !== null) writeRecord(next, name, s, null).catch(() => undefined);
        return { ok: true, key: null, seq };
      }
      default:
        return fail("Unknown change: " + String(args.op));
    }
  }

  async function list(args: Json) {
    const m = await needManifest("This page shares nothing yet, or the server cannot be reached.");
    if (args.since === seq) return { seq, unchanged: true };
    const role = roleNow(m);
    const collections: Json = {};
    for (const [name, c] of Object.entries(m.collections)) {
      let entries = viewOf(m, name);
      if (c.read === "private" && !isOwner)
        entries = entries.map((e) => (e.author === "owner" ? e : { ...e, author: e.author === me ? me : "visitor" }));
      collections[name] = { ...c, records: entries };
    }
    return { seq, open: m.open, role, locked: isLocked(m), synced: d.pending() === 0, collections };
  }

  // The owner's side ------------------------------------------------------------

  function storeManifest(m: R.Manifest) {
    manifest = m;
    readError = null;
    for (const name of Object.keys(m.collections)) followCollection(name);
    changed();
    return d.write({ soul: appSoul, key: "manifest", value: JSON.stringify(m) });
  }

  async function certify(who: string, names: string[]) {
    if (names.length === 0) return null;
    const policy = names.map((name) => ({ "#": { "=": R.certificatePath(uid, name) }, "+": "*" }));
    return (await SEA.certify(who, policy, pair)) as string;
  }

  async function writeCertificates(m: R.Manifest) {
    const names = Object.keys(m.collections);
    const visitors = await certify(
      "*",
      names.filter((n) => m.collections[n].write === "visitors"),
    );
    const writes = [d.write({ soul: appSoul, key: "cert", value: visitors })];
    for (const [pub, member] of Object.entries(m.members)) {
      const mine =
        member.role === "member"
          ? await certify(
              pub,
              names.filter((n) => m.collections[n].write !== "owner"),
            )
          : null;
      writes.push(d.write({ soul: appSoul, key: `mcert:${pub}`, value: mine }));
    }
    await Promise.all(writes);
  }

  async function sealRing(m: R.Manifest, pubs: string[]) {
    const out: Record<string, unknown> = {};
    out[me] = await seal(ring, await selfSecret());
    for (const pub of pubs) {
      const epub = m.members[pub]?.epub;
      if (epub) out[pub] = await seal(ring, await SEA.secret(epub, pair));
    }
    return out;
  }

  async function lockWith(m: R.Manifest, text: string) {
    pageKey ??= randomBase64(32);
    const salt = randomBase64(16);
    const members: Json = {};
    for (const [pub, member] of Object.entries(m.members))
      if (member.epub) members[pub] = await seal(pageKey, await SEA.secret(member.epub, pair));
    return {
      salt,
      code: await seal(pageKey, await SEA.work(text, salt)),
      owner: await seal(pageKey, await selfSecret()),
      members,
      // Wrapped: SEA would read a code of digits back as a number.
      ownerCode: await seal({ code: text }, await selfSecret()),
    };
  }

  async function publish(args: Json) {
    ownerOnly("Only the owner publishes the page.");
    await d.ready;
    await until(hasManifest, peerWait(WAITS.publish));
    const earlier = manifest;
    const read = R.normalizeManifest({
      collections: args.collections,
      open: args.open,
      epochs: earlier?.epochs ?? {},
      members: earlier?.members ?? {},
    });
    if ("error" in read) fail(read.error);
    const m = (read as { manifest: R.Manifest }).manifest;
    m.ownerEpub = pair.epub;
    m.groupKeys = earlier?.groupKeys ?? null;
    m.locked = earlier?.locked ?? null;
    if (!m.groupKeys && Object.values(m.collections).some((c) => c.read === "members")) {
      if (!newestGeneration(ring)) ring[1] = randomBase64(32);
      m.groupKeys = await sealRing(m, []);
    }
    if (typeof args.code === "string") {
      if (args.code !== "") m.locked = await lockWith(m, args.code);
      else if (m.locked) m.locked = pageKey ? { open: pageKey } : typeof m.locked.open === "string" ? m.locked : null;
    }
    await writeCertificates(m);
    await storeManifest(m);
  }

  async function ownersManifest() {
    await d.ready;
    await until(hasManifest, peerWait(WAITS.owner));
    return manifest;
  }

  async function setMember(args: Json) {
    ownerOnly("Only the owner shares the data.");
    const pub = args.pub;
    if (!R.isPub(pub) || pub === owner) fail("That is not a Doskel user's key.");
    let m = await ownersManifest();
    if (!m) {
      if (!isObject(args.collections)) fail("This app's data has no rules yet; send the app with its data again.");
      await publish({ collections: args.collections, open: false });
      m = manifest as R.Manifest;
    }
    const member: R.Member = {
      role: args.role === "viewer" ? "viewer" : "member",
      name: Array.from(typeof args.name === "string" ? args.name : "")
        .slice(0, R.LIMITS.memberNameChars)
        .join(""),
    };
    if (typeof args.epub === "string") member.epub = args.epub;
    const next: R.Manifest = { ...m, members: { ...m.members, [pub as string]: member } };
    if (!newestGeneration(ring)) ring[1] = randomBase64(32);
    next.groupKeys = { ...(m.groupKeys ?? {}), ...(await sealRing(next, [pub as string])) };
    if (next.locked && pageKey && member.epub) {
      const members = isObject(next.locked.members) ? { ...next.locked.members } : {};
      members[pub as string] = await seal(pageKey, await SEA.secret(member.epub, pair));
      next.locked = { ...next.locked, members };
    }
    await writeCertificates(next);
    await storeManifest(next);
  }

  async function removeMember(pub: unknown) {
    ownerOnly("Only the owner shares the data.");
    const m = await ownersManifest();
    if (!m || typeof pub !== "string" || !Object.hasOwn(m.members, pub)) return;
    const members = { ...m.members };
    delete members[pub];
    const next: R.Manifest = { ...m, members };
    if (m.groupKeys) {
      ring[newestGeneration(ring) + 1] = randomBase64(32);
      next.groupKeys = await sealRing(next, Object.keys(members));
    }
    if (next.locked && isObject(next.locked.members)) {
      const copies = { ...next.locked.members };
      delete copies[pub];
      next.locked = { ...next.locked, members: copies };
    }
    await Promise.all([d.write({ soul: appSoul, key: `mcert:${pub}`, value: null }), storeManifest(next)]);
  }

  async function settings() {
    ownerOnly("Only the owner can do that.");
    const m = await ownersManifest();
    if (!m) return null;
    const lock = m.locked;
    const shown = lock && lock.ownerCode ? await open(lock.ownerCode, await selfSecret()) : null;
    const code = isObject(shown) && typeof shown.code === "string" ? shown.code : "";
    return { open: m.open !== false, code, locked: !!lock && !lock.open };
  }

  async function members() {
    const m = await ownersManifest();
    return Object.entries(m?.members ?? {}).map(([pub, x]) => ({ pub, epub: x.epub, role: x.role, name: x.name }));
  }

  async function setOpen(open: unknown) {
    ownerOnly("Only the owner can do that.");
    const m = await needManifest("This page shares nothing yet, or the server cannot be reached.");
    await storeManifest({ ...m, open: open !== false });
  }

  async function enterCode(text: unknown) {
    await needManifest("This page shares nothing yet, or the server cannot be reached.");
    code = String(text ?? "");
    pageKey = null;
    await reopenKeys();
    return pageKey !== null;
  }

  async function importRecords(listing: unknown) {
    ownerOnly("Only the owner moves the page's data.");
    const m = await needManifest("Publish the page's rules into the space first.");
    const given = isObject(listing) && isObject(listing.collections) ? listing.collections : {};
    let written = 0;
    for (const [name, c] of Object.entries(given)) {
      if (!Object.hasOwn(m.collections, name) || !isObject(c) || !Array.isArray(c.records)) continue;
      for (const r of c.records) {
        if (!isObject(r) || !R.isKey(r.key)) continue;
        const ms = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x * 1000 : clock.now());
        const at = ms(r.at);
        const updated = typeof r.updated === "number" ? ms(r.updated) : at;
        const old = R.readRecord(records[name]?.[r.key]);
        if (old && old.ep === (m.epochs[name] ?? 0) && (old.u ?? old.at) >= updated) continue;
        const rec: R.StoredRecord = {
          at,
          u: updated,
          ep: m.epochs[name] ?? 0,
          ...(await sealedValue(m, name, r.value)),
        };
        if (typeof r.author === "string" && r.author !== "owner") rec.mv = r.author;
        await writeRecord(m, name, r.key, R.recordText(rec));
        written++;
      }
    }
    return written;
  }

  return {
    owner,
    uid,
    get seq() {
      return seq;
    },
    // Resolves at the next change this host sees in the space.
    nextChange: () => new Promise<boolean>((done) => waiters.add({ test: () => true, done })),
    list,
    op,
    publish,
    settings,
    setMember,
    removeMember,
    members,
    setOpen,
    enterCode,
    importRecords,
    close() {
      closed = true;
      for (const c of chains) c.off?.();
      for (const w of [...waiters]) (waiters.delete(w), w.done(false));
    },
  };
}

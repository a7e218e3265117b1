// A page's `doskel.shared` call answered where the back end says the app's
// data lives: a space on the peer relay, or, while the app has none, a
// draft this window keeps in its local storage, where the owner can try
// the app before publishing or sharing it. Publishing does not carry the
// draft over.
import { gunCall } from "./module";

export type DeclaredCollection = { write: string; read: string; perVisitor: number; max: number };

// The answer of `shared_call` and `shared_call_app`.
export type SharedPlace = {
  gun?: { owner: string; uid: string };
  unpublished?: boolean;
  app?: string;
  collections?: Record<string, DeclaredCollection>;
  error?: string;
};

type DraftRecord = { value: unknown; at: number; updated: number };
type Draft = { seq: number; records: Record<string, Record<string, DraftRecord>> };

const DRAFT = "doskel:shared-draft:";
const KEY_CHARS = 100;

export const draftKey = (uid: string) => DRAFT + uid;

const unixSeconds = () => Math.floor(Date.now() / 1000);

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function readDraft(storage: Storage, uid: string): Draft {
  try {
    const value = JSON.parse(storage.getItem(draftKey(uid)) ?? "null") as unknown;
    if (isObject(value) && typeof value.seq === "number" && isObject(value.records)) {
      const records: Draft["records"] = {};
      for (const [name, list] of Object.entries(value.records))
        if (isObject(list)) records[name] = list as Record<string, DraftRecord>;
      return { seq: value.seq, records };
    }
  } catch {
    // An unreadable draft counts as none.
  }
  return { seq: 1, records: {} };
}

function randomKey(taken: Record<string, unknown>): string {
  for (;;) {
    const bytes = crypto.getRandomValues(new Uint8Array(6));
    const key = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    if (!(key in taken)) return key;
  }
}

const validKey = (key: unknown): key is string =>
  typeof key === "string" && key.length >= 1 && [...key].length <= KEY_CHARS && !/[\r\n]/.test(key);

// The draft's answer to "shared_list" or "shared_op".
export function draftCall(
  place: SharedPlace,
  method: string,
  args: Record<string, unknown>,
  storage: Storage,
  now: () => number = unixSeconds,
): unknown {
  if (typeof place.error === "string") throw place.error;
  const uid = String(place.app ?? "");
  const declared = place.collections ?? {};
  const draft = readDraft(storage, uid);
  if (method === "shared_list") {
    if (args.since === draft.seq) return { seq: draft.seq, unchanged: true };
    const collections: Record<string, unknown> = {};
    for (const [name, fields] of Object.entries(declared)) {
      const records = Object.entries(draft.records[name] ?? {})
        .map(([key, r]) => ({ key, value: r.value, mine: true, at: r.at, updated: r.updated, author: "owner" }))
        .sort((a, b) => a.at - b.at || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
      collections[name] = { ...fields, records };
    }
    return { seq: draft.seq, open: true, role: "unpublished", collections };
  }
  if (method !== "shared_op") throw "Unknown method: " + method;

  const name = String(args.collection ?? "");
  if (!Object.hasOwn(declared, name)) throw `This page has no shared collection \u201C${name}\u201D.`;
  const records = (draft.records[name] ??= {});
  const value = args.value === undefined ? null : args.value;
  const room = () => {
    if (Object.keys(records).length >= declared[name].max) throw `\u201C${name}\u201D is full.`;
  };
  let key: string | null = null;
  switch (args.op) {
    case "claim":
    case "put": {
      if (!validKey(args.key)) throw "A key is 1 to 100 characters, without line breaks.";
      key = args.key;
      const kept = Object.hasOwn(records, key) ? records[key] : undefined;
      if (kept) {
        kept.value = value;
        kept.updated = now();
      } else {
        room();
        records[key] = { value, at: now(), updated: now() };
      }
      break;
    }
    case "add":
      room();
      key = randomKey(records);
      records[key] = { value, at: now(), updated: now() };
      break;
    case "remove":
      key = String(args.key ?? "");
      if (!Object.hasOwn(records, key)) return { ok: true, key, removed: false };
      delete records[key];
      break;
    case "clear":
      draft.records[name] = {};
      break;
    default:
      throw "Unknown change: " + String(args.op);
  }
  draft.seq += 1;
  try {
    storage.setItem(draftKey(uid), JSON.stringify(draft));
  } catch {
    throw "This window would not save the data.";
  }
  return { ok: true, key, seq: draft.seq };
}

// A page's shared call, answered at the place `shared_call` named.
export function sharedAnswer(
  place: SharedPlace,
  method: string,
  args: Record<string, unknown>,
  storage: Storage,
): unknown {
  // A space is served by the window's data host.
  if (isObject(place) && place.gun) return gunCall(place as { gun: { owner: string; uid: string } }, method, args);
  return draftCall(place ?? {}, method, args, storage);
}

// Shared page data of a published page, answered by the host.
import type { Call } from "./page_bridge";

type Rec = Record<string, unknown> & { key?: unknown; at?: unknown; collection?: string };
type Answer = Record<string, unknown> & { collections?: Record<string, Rec[]>; seq?: unknown };

const sortRecords = (list: Rec[]) =>
  list.sort((a, b) => {
    const at = Number(a.at ?? 0) - Number(b.at ?? 0);
    return at !== 0 ? at : String(a.key).localeCompare(String(b.key));
  });

export function mergeSharedAnswer(last: Answer | null, answer: Answer): Answer {
  if (answer.unchanged) return last ?? answer;
  if (!answer.changes || !last) return answer;
  const collections: Record<string, Rec[]> = {};
  for (const [name, list] of Object.entries(last.collections ?? {})) collections[name] = list.slice();
  const touched = new Set<string>();
  for (const r of (answer.removed as Rec[]) ?? []) {
    const c = String(r.collection);
    collections[c] = (collections[c] ?? []).filter((x) => x.key !== r.key);
    touched.add(c);
  }
  for (const { collection, ...record } of (answer.records as Rec[]) ?? []) {
    const c = String(collection);
    const list = (collections[c] ??= []);
    const at = list.findIndex((x) => x.key === record.key);
    if (at >= 0) list[at] = record;
    else list.push(record);
    touched.add(c);
  }
  for (const c of touched) sortRecords(collections[c]);
  return { ...last, collections, seq: answer.seq, open: answer.open, role: answer.role };
}

export function installShared(call: Call) {
  let last: Answer | null = null;
  let running: Promise<Answer> | null = null;
  const watchers = new Set<{ collection: string; fn: (r: unknown, i: unknown) => void; seen?: unknown }>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const fetchList = (): Promise<Answer> => {
    if (running) return running;
    running = (call("shared_list", { since: last?.seq ?? null, changes: true }) as Promise<Answer>)
      .then((answer) => (last = mergeSharedAnswer(last, answer ?? {})))
      .finally(() => (running = null));
    return running;
  };
  const info = (a: Answer) => ({
    role: a.role,
    open: a.open !== false,
    synced: a.synced !== false,
    locked: a.locked === true,
  });
  // A collection comes as its list of records, or as its declaration
  // holding them (a draft's or a space's full listing).
  const records = (a: Answer, collection: string) => {
    const entry = a.collections?.[collection] as Rec[] | { records?: Rec[] } | undefined;
    const list = Array.isArray(entry) ? entry : entry?.records;
    if (!list) throw new Error(`There is no shared collection "${collection}": declare it in the doskel-shared block.`);
    return list.map((r) => ({ ...r }));
  };
  const poll = async () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (!watchers.size) return;
    try {
      const a = await fetchList();
      for (const w of watchers) {
        if (w.seen !== undefined && w.seen === a.seq) continue;
        w.seen = a.seq;
        try {
          w.fn(records(a, w.collection), info(a));
        } catch (e) {
          console.error("doskel.shared.watch: " + ((e as Error)?.message ?? e));
        }
      }
    } catch {
      // Polled again at the next turn.
    }
    schedule();
  };
  const schedule = () => {
    if (timer || !watchers.size) return;
    timer = setTimeout(poll, document.visibilityState === "hidden" ? 15000 : 4000);
  };
  const op = (args: Record<string, unknown>) =>
    call("shared_op", args).then((v) => {
      if (watchers.size) void (running ?? Promise.resolve()).then(poll);
      return v;
    });

  return Object.freeze({
    info: () => fetchList().then(info),
    role: () => fetchList().then((a) => a.role),
    list: (collection: unknown) => fetchList().then((a) => records(a, String(collection))),
    claim: (c: unknown, key: unknown, value: unknown) =>
      op({ op: "claim", collection: String(c), key: String(key), value }),
    add: (c: unknown, value: unknown) => op({ op: "add", collection: String(c), value }),
    remove: (c: unknown, key: unknown) => op({ op: "remove", collection: String(c), key: String(key) }),
    put: (c: unknown, key: unknown, value: unknown) =>
      op({ op: "put", collection: String(c), key: String(key), value }),
    clear: (c: unknown) => op({ op: "clear", collection: String(c) }),
    watch(collection: unknown, fn: (r: unknown, i: unknown) => void) {
      const w = { collection: String(collection), fn };
      watchers.add(w);
      void poll();
      return () => watchers.delete(w);
    },
  });
}

// The hidden data host page of the phone clients: they load it in a web view,
// keep the key pair and the server calls on their side, and send it JSON
// calls {op, ...}, each answered with a value. The desktop never loads it.
import { startDataHost, type DataHost, type GunLib } from "./host";

type Call = Record<string, unknown> & { op?: unknown };

export type PageEnv = {
  Gun: GunLib;
  // Whether the copy may last on the device: over https or the client's own
  // scheme it does, in IndexedDB; loaded from a file it lives in memory.
  lasting: boolean;
};

const text = (x: unknown) => (typeof x === "string" ? x : "");

export function dataHostCalls(env: PageEnv) {
  let running: { host: DataHost; account: string; pair: string } | null = null;

  const host = () => {
    if (!running) throw "Shared data is not started.";
    return running.host;
  };
  const own = (uid: unknown) => host().space(host().pub, text(uid));

  const ops: Record<string, (c: Call) => Promise<unknown> | unknown> = {
    makePair: () => env.Gun.SEA.pair(),
    async start(c) {
      const pair = c.pair as { pub?: unknown } | null;
      if (!pair || typeof pair.pub !== "string" || !text(c.relay)) throw "Shared data needs a key pair and a relay.";
      const account = text(c.account);
      const same = JSON.stringify(pair);
      if (running && running.account === account && running.pair === same) return { pub: running.host.pub };
      running?.host.close();
      running = null;
      const store = env.lasting
        ? { localStorage: false, file: `doskel-gun-${account}` }
        : { localStorage: false, radisk: false, rfs: false, stats: false };
      const started = startDataHost({
        Gun: env.Gun,
        peers: [text(c.relay)],
        pair: pair as never,
        arbiter: typeof c.arbiter === "string" ? c.arbiter : null,
        store,
      });
      await started.ready;
      running = { host: started, account, pair: same };
      return { pub: started.pub };
    },
    shared(c) {
      const space = host().space(text(c.owner), text(c.uid));
      const args = (c.args && typeof c.args === "object" ? c.args : {}) as Record<string, unknown>;
      if (c.method === "shared_list") return space.list(args);
      if (c.method === "shared_op") return space.op(args);
      throw "Unknown method: " + text(c.method);
    },
    async publish(c) {
      await own(c.uid).publish({ collections: c.collections, open: c.open !== false, code: text(c.code) });
      return { ok: true };
    },
    async members(c) {
      const owner = text(c.owner);
      return { mine: owner === host().pub, members: await host().space(owner, text(c.uid)).members() };
    },
    async share(c) {
      const { pub, epub, name, role, collections } = c;
      await own(c.uid).setMember({ pub, epub, name, role, collections });
      return { owner: host().pub };
    },
    async setRole(c) {
      const space = own(c.uid);
      const found = (await space.members()).find((m) => m.pub === c.member);
      if (found) await space.setMember({ pub: found.pub, epub: found.epub, name: found.name, role: c.role });
      return { ok: true };
    },
    async unshare(c) {
      await own(c.uid).removeMember(c.pub);
      return { ok: true };
    },
    settings: (c) => own(c.uid).settings(),
    stop() {
      running?.host.close();
      running = null;
      return { ok: true };
    },
  };

  return async (call: Call): Promise<unknown> => {
    const op = text(call?.op);
    if (!Object.hasOwn(ops, op)) throw "Unknown call: " + op;
    return ops[op](call);
  };
}

// In the page: the calls go to window.doskelDataHost(json) and come back as
// JSON {value} or {error}.
if (typeof window !== "undefined" && (window as unknown as { Gun?: GunLib }).Gun) {
  const call = dataHostCalls({
    Gun: (window as unknown as { Gun: GunLib }).Gun,
    lasting: location.protocol !== "file:",
  });
  (window as unknown as { doskelDataHost: (json: string) => Promise<string> }).doskelDataHost = async (json) => {
    try {
      return JSON.stringify({ value: (await call(JSON.parse(json))) ?? null });
    } catch (why) {
      return JSON.stringify({ error: typeof why === "string" ? why : String((why as Error)?.message ?? why) });
    }
  };
}

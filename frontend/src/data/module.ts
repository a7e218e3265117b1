// The window's one data host, started for the signed-in account on the first
// need and closed when the account, the sign-in or the server changes; and
// the flows that use it: pages' shared calls, publishing a page's rules, and
// sharing an app's data with people.
import type { Api, StatusView } from "../lib/api";
import type { AppSpaceInfo, PeerKeyPair } from "../lib/sharing_api";
import { startDataHost, type DataHost, type GunLib, type Space } from "./host";

type Commands = Pick<Api, "gun_identity" | "gun_identity_save" | "gun_lookup" | "gun_keep">;

const UNAVAILABLE = "Shared data is not available in this copy of Doskel.";
const CHANGED = "Your Doskel account changed; try again.";

// GUN and SEA as the bundle carries them, loaded into the window on first use.
const VENDOR = ["gun.js", "sea.js", "lib/radix.js", "lib/radisk.js", "lib/store.js", "lib/rindexed.js"];
let loading: Promise<GunLib> | null = null;
function windowGun(): Promise<GunLib> {
  loading ??= (async () => {
    const w = window as unknown as { Gun?: GunLib };
    for (const file of VENDOR) {
      if (file === "gun.js" && w.Gun) continue;
      await new Promise<void>((done, failed) => {
        const script = document.createElement("script");
        script.src = `vendor/gun/${file}`;
        script.onload = () => done();
        script.onerror = () => failed(UNAVAILABLE);
        document.head.append(script);
      });
    }
    if (!w.Gun?.SEA || !globalThis.crypto?.subtle || typeof indexedDB === "undefined") throw UNAVAILABLE;
    return w.Gun;
  })();
  loading.catch(() => (loading = null));
  return loading;
}

type Setup = {
  commands: Commands;
  loadGun: () => Promise<GunLib>;
  store: (account: string) => Record<string, unknown>;
};
let setup: Setup | null = null;

// Where the desktop keeps its copy: in IndexedDB, never in local storage.
const desktopStore = (account: string) => ({ localStorage: false, file: `doskel-gun-${account}` });

// Wires the module to the commands; tests hand in their own GUN and storage.
export function startDataModule(commands: Commands, options: Partial<Omit<Setup, "commands">> = {}): void {
  setup = { commands, loadGun: options.loadGun ?? windowGun, store: options.store ?? desktopStore };
}

function need(): Setup {
  if (!setup) throw UNAVAILABLE;
  return setup;
}

export async function identity() {
  const { commands, loadGun } = need();
  const found = await commands.gun_identity({});
  if (!found.relay) throw "Your Doskel server does not keep shared data yet.";
  if (found.pair) return { ...found, pair: found.pair };
  const Gun = await loadGun();
  const pair = (await Gun.SEA.pair()) as PeerKeyPair;
  await commands.gun_identity_save({ pair });
  return { ...found, pair };
}

let running: { host: DataHost; account: string } | null = null;
let starting: Promise<DataHost> | null = null;
// Raised by every close, so that a start that began before it knows.
let round = 0;

export function closeDataHost(): void {
  round++;
  starting = null;
  running?.host.close();
  running = null;
}

async function dataHost(): Promise<DataHost> {
  if (running) return running.host;
  if (starting) return starting;
  const mine = round;
  const start = (async () => {
    const { loadGun, store } = need();
    const Gun = await loadGun();
    const found = await identity();
    if (round !== mine) throw CHANGED;
    const host = startDataHost({
      Gun,
      peers: [found.relay as string],
      pair: found.pair,
      arbiter: found.arbiter,
      store: store(found.account),
    });
    try {
      await host.ready;
    } catch (why) {
      host.close();
      throw why;
    }
    if (round !== mine) {
      host.close();
      throw CHANGED;
    }
    running = { host, account: found.account };
    return host;
  })();
  starting = start;
  try {
    return await start;
  } finally {
    if (starting === start) starting = null;
  }
}

// Who the window's data host is for; a change of it closes the host.
export function hostIdentity(status: StatusView | null): string | null {
  if (!status || !status.auth?.signed_in) return null;
  return `${status.api_url ?? ""}\n${status.auth.user?.id ?? ""}`;
}
let following: string | null | undefined;
export function followStatus(status: StatusView | null): void {
  const now = hostIdentity(status);
  if (following !== undefined && now !== following) closeDataHost();
  following = now;
}

export type SpaceName = { owner: string; uid: string };

// A page's shared call, at the space `shared_call` named.
export async function gunCall(place: { gun: SpaceName }, method: string, args: Record<string, unknown>) {
  const host = await dataHost();
  const space = host.space(place.gun.owner, place.gun.uid);
  if (method === "shared_list") return space.list(args);
  if (method === "shared_op") return space.op(args);
  throw "Unknown method: " + method;
}

export async function ownerPub(): Promise<string> {
  return (await dataHost()).pub;
}

const ownSpace = async (uid: string): Promise<Space> => {
  const host = await dataHost();
  return host.space(host.pub, uid);
};

export async function publishSpace(p: { uid: string; collections: unknown; open?: boolean; code?: string }) {
  await (await ownSpace(p.uid)).publish({ collections: p.collections, open: p.open, code: p.code });
}

export type Person = { pub: string; epub?: string; role: string; name: string; owner?: string };

export async function shareWith(p: { uid: string; email: string; role?: string; collections?: unknown }) {
  const { commands } = need();
  const found = await commands.gun_lookup({ email: p.email });
  if (!found) throw "Nobody with that address uses Doskel sharing on this server yet.";
  await commands.gun_keep({ uid: p.uid });
  const space = await ownSpace(p.uid);
  const person: Person = {
    pub: String(found.pub ?? ""),
    epub: typeof found.epub === "string" ? found.epub : undefined,
    name: typeof found.name === "string" ? found.name : "",
    role: p.role ?? "member",
  };
  await space.setMember({ ...person, collections: p.collections });
  return { ...person, owner: (await dataHost()).pub };
}

export async function pageSettings(s: SpaceName) {
  const host = await dataHost();
  return s.owner === host.pub ? host.space(s.owner, s.uid).settings() : null;
}

// The people of an app's space: the space it shares, else the account's own.
export async function membersOf(info: Pick<AppSpaceInfo, "uid" | "space">) {
  const host = await dataHost();
  const cut = info.space ? info.space.indexOf("/") : -1;
  const owner = cut > 0 ? (info.space as string).slice(0, cut) : host.pub;
  const uid = cut > 0 ? (info.space as string).slice(cut + 1) : info.uid;
  const members = await host.space(owner, uid).members();
  return { owner, uid, mine: owner === host.pub, members };
}

export async function setRole(p: { uid: string; member: string; role: string }) {
  const space = await ownSpace(p.uid);
  const found = (await space.members()).find((m) => m.pub === p.member);
  if (!found) return;
  await space.setMember({ pub: found.pub, epub: found.epub, name: found.name, role: p.role });
}

export async function unshare(p: { uid: string; pub: string }) {
  await (await ownSpace(p.uid)).removeMember(p.pub);
}

// A group's chat lives in the space its `chat` link names, <owner>/<uid>.
export async function groupChat(chat: string) {
  const host = await dataHost();
  const cut = chat.indexOf("/");
  return { space: host.space(chat.slice(0, cut), chat.slice(cut + 1)), pub: host.pub };
}

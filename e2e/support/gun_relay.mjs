// A peer relay for tests, on 127.0.0.1: GUN with SEA, storing in the test's
// own folder, that applies the shared data rules to every write into a
// collection before it takes it, as the account server's relay does. It
// loads the rules module that the front end's build emits.
//
//   node e2e/support/gun_relay.mjs --folder <dir> --port-file <file> --rules <rules.mjs>
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const require = createRequire(import.meta.url);
const root = resolve(fileURLToPath(import.meta.url), "..", "..", "..");
export const defaultRulesPath = join(root, "build", "frontend", "dist", "data", "rules.mjs");

// GUN prints a greeting on its first load and SEA a warning on each
// certificate; a test's output is no place for them.
export async function quietly(work) {
  const log = console.log;
  console.log = () => {};
  try {
    return await work();
  } finally {
    console.log = log;
  }
}

let Gun;
function loadGun() {
  if (Gun) return Gun;
  const log = console.log;
  console.log = () => {};
  try {
    Gun = require("gun");
    require("gun/sea");
  } finally {
    console.log = log;
  }
  // Refused writes are answered to their writers; the log need not repeat them.
  Gun.log.off = true;
  // Runs on every instance made after this, just behind SEA's signature check
  // and before the graph takes the write; only a relay made here opts in.
  Gun.on("opt", function (at) {
    if (at.opt.doskelRules && !at.doskelRules) {
      at.doskelRules = at.opt.doskelRules;
      at.on("put", guardWrite, at);
    }
    this.to.next(at);
  });
  return Gun;
}

// The options every GUN instance of the tests shares: no routing layer, no
// multicast, no statistics file beside the package.
export const quietOptions = { axe: false, multicast: false, stats: false, localStorage: false };

// A client that keeps its copy in memory only and talks to one peer.
export const clientOptions = (peer) => ({ ...quietOptions, peers: [peer], radisk: false, rfs: false });

// A signed value as GUN keeps it: {":": value, "~": signature, "*": signer, "+": certificate}.
export function openSigned(stored) {
  if (typeof stored !== "string" || !stored.startsWith("{")) return { value: stored };
  try {
    const raw = JSON.parse(stored);
    if (raw && typeof raw === "object" && ":" in raw) return { value: raw[":"], signer: raw["*"], cert: raw["+"] };
  } catch {
    // not signed: the text itself
  }
  return { value: stored };
}

function guardWrite(msg) {
  const eve = this;
  const at = eve.as;
  const rules = at.doskelRules;
  const put = msg.put;
  // What the relay reads back from its own storage was checked on the way in.
  if ((msg._ || "").faith && typeof msg._ === "function") return eve.to.next(msg);
  const refuse = (why) => at.on("in", { "@": msg["#"], err: (msg.err = why) });
  const soul = put["#"];
  const key = put["."];
  const signed = openSigned(put[":"]);
  const place = rules.parseSoul(soul);
  if (typeof soul === "string" && soul.startsWith("~")) {
    // A write signed by someone other than the area's key stands only on a
    // certificate, which SEA verifies when it is there.
    const area = soul.slice(1).split("/")[0];
    if (signed.signer && signed.signer !== area && !(signed.cert && signed.cert.m && signed.cert.s))
      return refuse("A certificate is needed to write here.");
  }
  if (!place || place.kind !== "collection") return eve.to.next(msg);
  const { owner, uid, name } = place;
  // A relay started again holds its spaces on disk only: the manifest is
  // read back before the write is judged.
  if (!at.graph[rules.appSoul(owner, uid)]?.manifest && !msg.doskelLoaded) {
    msg.doskelLoaded = true;
    at.$.get(rules.appSoul(owner, uid))
      .get("manifest")
      .once(() => guardWrite.call(eve, msg));
    return;
  }
  const app = at.graph[rules.appSoul(owner, uid)] || {};
  let manifest = { collections: {}, epochs: {}, members: {}, open: false };
  try {
    const read = rules.normalizeManifest(JSON.parse(openSigned(app.manifest).value));
    if (read.manifest) manifest = read.manifest;
  } catch {
    // no readable manifest: the page has no collections yet
  }
  const records = {};
  for (const [stored, value] of Object.entries(at.graph[soul] || {}))
    if (stored !== "_") records[stored] = openSigned(value).value;
  const why = rules.checkWrite({
    manifest,
    owner,
    name,
    stored: key,
    text: put["="] === undefined ? signed.value : put["="],
    signer: signed.signer || owner,
    records,
  });
  if (why) return refuse(why);
  eve.to.next(msg);
}

// Ends a GUN client for good: its peers are unlisted first, so that closing
// their sockets does not make GUN connect again.
export function closeGun(gun) {
  const opt = gun.back("opt");
  for (const [url, peer] of Object.entries(opt.peers || {})) {
    delete opt.peers[url];
    clearTimeout(peer.defer);
    peer.wire?.close?.();
  }
}

// Starts the relay; answers its address (the peer URL GUN clients take) and stop().
// A `port` of an earlier relay starts it again where its clients look for it.
export async function startGunRelay({ folder, rulesPath = defaultRulesPath, portFile, port: wanted = 0 } = {}) {
  if (!folder) throw new Error("gun relay: a folder for its storage is needed");
  mkdirSync(folder, { recursive: true });
  const rules = await import(pathToFileURL(rulesPath).href);
  const GunLib = loadGun();
  const server = createServer();
  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(wanted, "127.0.0.1", ok);
  });
  const port = server.address().port;
  const gun = GunLib({ ...quietOptions, web: server, file: join(folder, "radata"), doskelRules: rules });
  if (portFile) {
    // Written whole under another name first, so a reader never sees half a number.
    writeFileSync(`${portFile}.tmp`, String(port));
    renameSync(`${portFile}.tmp`, portFile);
  }
  const url = `http://127.0.0.1:${port}/gun`;
  return {
    url,
    port,
    gun,
    stop: () =>
      new Promise((done) => {
        closeGun(gun);
        // Clients' sockets are upgraded out of the HTTP server's reach.
        for (const wire of gun.back("opt").ws?.web?.clients ?? []) wire.terminate();
        server.closeAllConnections?.();
        server.close(() => done());
      }),
  };
}

export { loadGun };

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  const relay = await startGunRelay({
    folder: arg("--folder"),
    portFile: arg("--port-file"),
    rulesPath: arg("--rules") ?? defaultRulesPath,
  });
  const stop = () => relay.stop().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

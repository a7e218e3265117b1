// The window's data module: the account's identity, one data host started
// at a time, and a sign-out while it starts; against a real relay.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "esbuild";
import { loadGun, startGunRelay } from "../../e2e/support/gun_relay.mjs";

const folder = mkdtempSync(join(tmpdir(), "doskel-module-"));
const out = join(folder, "dist");
execFileSync("node", ["frontend/build.mjs", out]);
const code = (await build({ entryPoints: ["frontend/src/data/module.ts"], bundle: true, format: "esm", write: false }))
  .outputFiles[0].text;
const dataModule = await import("data:text/javascript," + encodeURIComponent(code));
const { startDataModule, closeDataHost, ownerPub, identity, gunCall } = dataModule;
const Gun = loadGun();
const relay = await startGunRelay({ folder: join(folder, "relay"), rulesPath: join(out, "data", "rules.mjs") });
const made = [];
after(async () => {
  closeDataHost();
  await relay.stop();
});
// The relay's store may still be writing when the tests end.
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));

const memory = () => ({ radisk: false, rfs: false, stats: false });

// The commands of the account's keys, as the back end answers them.
function account({ relayUrl = relay.url, pair = null, onIdentity = () => {} } = {}) {
  const calls = [];
  const commands = {
    async gun_identity() {
      calls.push("gun_identity");
      await onIdentity();
      return { account: "acct1", relay: relayUrl, arbiter: null, pair };
    },
    async gun_identity_save({ pair: saved }) {
      calls.push("gun_identity_save");
      pair = saved;
      return null;
    },
    gun_lookup: async () => null,
    gun_keep: async () => null,
  };
  return { commands, calls };
}

// GUN as the module loads it, noting every instance it makes.
const countingGun = (onMake = () => {}) => {
  const wrapped = (opt) => {
    const g = Gun(opt);
    made.push(g);
    onMake(g);
    return g;
  };
  wrapped.SEA = Gun.SEA;
  return async () => wrapped;
};

test("the identity: no relay stops it; no pair makes and saves one; starts are shared", async () => {
  closeDataHost();
  startDataModule(account({ relayUrl: null }).commands, { loadGun: countingGun(), store: memory });
  await assert.rejects(identity(), (e) => e === "Your Doskel server does not keep shared data yet.");

  closeDataHost();
  const { commands, calls } = account();
  startDataModule(commands, { loadGun: countingGun(), store: memory });
  const [a, b] = await Promise.all([ownerPub(), ownerPub()]);
  assert.equal(a, b);
  assert.match(a, /^[A-Za-z0-9_-]{43}\.[A-Za-z0-9_-]{43}$/);
  assert.deepEqual(calls, ["gun_identity", "gun_identity_save"]);
  await assert.rejects(
    gunCall({ gun: { owner: "nobody", uid: "u" } }, "shared_list", {}),
    (e) => e === "That is not a page's owner.",
  );
});

test("a sign-out while the host starts fails the call and leaves no host", async () => {
  for (const moment of ["identity", "sign-in"]) {
    closeDataHost();
    const pair = await Gun.SEA.pair();
    const { commands } = account({ pair, onIdentity: () => moment === "identity" && closeDataHost() });
    const before = made.length;
    startDataModule(commands, {
      loadGun: countingGun(() => moment === "sign-in" && closeDataHost()),
      store: memory,
    });
    await assert.rejects(ownerPub(), (e) => e === "Your Doskel account changed; try again.", moment);
    for (const g of made.slice(before)) assert.deepEqual(Object.keys(g.back("opt").peers), [], moment);
    // The next need starts afresh.
    startDataModule(account({ pair }).commands, { loadGun: countingGun(), store: memory });
    assert.equal(await ownerPub(), pair.pub, moment);
  }
});

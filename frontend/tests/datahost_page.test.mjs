// The phone clients' data host page: its op table against a real relay, and
// the page naming the two scripts the build puts beside it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "esbuild";
import { loadGun, quietly, startGunRelay } from "../../e2e/support/gun_relay.mjs";

const folder = mkdtempSync(join(tmpdir(), "doskel-page-"));
const out = join(folder, "dist");
execFileSync("node", ["frontend/build.mjs", out]);
const code = (
  await build({ entryPoints: ["frontend/src/data/datahost.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { dataHostCalls } = await import("data:text/javascript," + encodeURIComponent(code));
const Gun = loadGun();
const relay = await startGunRelay({ folder: join(folder, "relay"), rulesPath: join(out, "data", "rules.mjs") });
const calls = [];
after(async () => {
  for (const call of calls) await call({ op: "stop" });
  await relay.stop();
});
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));

const page = () => {
  const call = dataHostCalls({ Gun, lasting: false });
  calls.push(call);
  return call;
};
const failure = (p) =>
  p.then(
    (value) => ({ value }),
    (e) => e,
  );

test("the page loads the combined library and its calls, both built beside it", () => {
  const phone = join(out, "..", "datahost");
  const html = readFileSync(join(phone, "datahost.html"), "utf8");
  const scripts = [...html.matchAll(/<script src="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(scripts, ["doskel-data-host.js", "datahost.js"]);
  for (const file of scripts) assert.ok(existsSync(join(phone, file)), file);
  assert.match(readFileSync(join(phone, "doskel-data-host.js"), "utf8"), /SEA/);
  assert.ok(!existsSync(join(out, "datahost.html")), "not in the desktop's bundle");
});

test("calls before start, unknown calls and a start without keys fail plainly", async () => {
  const call = page();
  assert.equal(await failure(call({ op: "members", owner: "x", uid: "u" })), "Shared data is not started.");
  assert.equal(await failure(call({ op: "fly" })), "Unknown call: fly");
  assert.equal(
    await failure(call({ op: "start", account: "a", pair: null, relay: relay.url })),
    "Shared data needs a key pair and a relay.",
  );
  const pair = await call({ op: "makePair" });
  assert.equal(
    await failure(call({ op: "start", account: "a", pair, relay: "" })),
    "Shared data needs a key pair and a relay.",
  );
});

test("an owner publishes, shares with a member, changes its role and ends it, all by calls", async () => {
  const owner = page();
  const pair = await owner({ op: "makePair" });
  assert.deepEqual(await owner({ op: "start", account: "a1", pair, relay: relay.url }), { pub: pair.pub });
  // The same account and pair keeps the running host.
  assert.deepEqual(await owner({ op: "start", account: "a1", pair, relay: relay.url }), { pub: pair.pub });
  const uid = `p${Date.now().toString(16)}`;
  const collections = { notes: { write: "members", read: "members" } };
  assert.deepEqual(await quietly(() => owner({ op: "publish", uid, collections, code: "77" })), { ok: true });
  assert.deepEqual(await owner({ op: "settings", uid }), { open: true, code: "77", locked: true });

  const member = page();
  const theirs = await member({ op: "makePair" });
  await member({ op: "start", account: "a2", pair: theirs, relay: relay.url });
  const share = { op: "share", uid, pub: theirs.pub, epub: theirs.epub, name: "Kim", role: "member" };
  assert.deepEqual(await quietly(() => owner(share)), { owner: pair.pub });
  assert.deepEqual(await owner({ op: "members", owner: pair.pub, uid }), {
    mine: true,
    members: [{ pub: theirs.pub, epub: theirs.epub, role: "member", name: "Kim" }],
  });
  const added = await member({
    op: "shared",
    owner: pair.pub,
    uid,
    method: "shared_op",
    args: { collection: "notes", op: "add", value: "hi" },
  });
  assert.equal(added.ok, true);
  assert.deepEqual(await quietly(() => owner({ op: "setRole", uid, member: theirs.pub, role: "viewer" })), {
    ok: true,
  });
  assert.equal((await owner({ op: "members", owner: pair.pub, uid })).members[0].role, "viewer");
  assert.deepEqual(await quietly(() => owner({ op: "unshare", uid, pub: theirs.pub })), { ok: true });
  assert.deepEqual((await owner({ op: "members", owner: pair.pub, uid })).members, []);
  const listed = await owner({ op: "shared", owner: pair.pub, uid, method: "shared_list", args: {} });
  assert.equal(listed.role, "owner");
  assert.deepEqual(await owner({ op: "stop" }), { ok: true });
  assert.equal(await failure(owner({ op: "settings", uid })), "Shared data is not started.");
});

// An app's shared data in a space on the peer relay, in the real window: the
// account double names a test relay and arbiter on 127.0.0.1; publishing an
// app that declares a collection writes its manifest to the relay; a node
// participant adds a record, which the app in the main window lists; Send
// to… shares the data with another account, "/app-people" lists that
// member and ends the membership. The window reaches the relay's host, and
// the page still reaches neither it nor anything else on that host.
// Screenshots light and dark.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "esbuild";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAccountDouble } from "./support/account_program.mjs";
import { closeGun, loadGun, openSigned, quietOptions, startGunRelay } from "./support/gun_relay.mjs";
import { peerHealth, startGunArbiter } from "./support/gun_arbiter.mjs";
import { startRecorder } from "./support/attacker.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ANA = "e2e-ana";
const BOB = "e2e-bob";
const PAGE =
  "<!doctype html><html><head><title>Board</title>" +
  '<script type="application/json" id="doskel-shared">{"board":{"write":"visitors","read":"public"}}</script>' +
  "</head><body><h1 id=t>Board</h1></body></html>";
const FRAME = "iframe";

const hostCode = (
  await build({ entryPoints: ["frontend/src/data/host.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { startDataHost } = await import("data:text/javascript," + encodeURIComponent(hostCode));
const Gun = loadGun();

for (const scheme of ["light", "dark"]) {
  describe(`an app's shared data on the relay (${scheme})`, () => {
    let folder;
    let relay;
    let arbiter;
    let double;
    let app;
    let bobPair;
    const nodes = [];

    const call = async (token, method, path, body) => {
      const answer = await fetch(`${double.base}${path}`, {
        method,
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      assert.ok(answer.ok, `${method} ${path}: ${answer.status}`);
      return answer.status === 204 ? null : answer.json();
    };
    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const menu = async (id, item) => {
      await click(`.menu[data-menu=${id}] .menu-title`);
      await click(`.menu-popup [data-item=${item}]`);
    };
    const shot = async (name) => {
      await app.waitFor("return document.getAnimations().every((a) => a.playState !== 'running');");
      await app.screenshot(join(screenshotDir, `shared-space-${name}-${scheme}.png`));
    };
    async function inFrame(body) {
      await app.waitFor(`return !!document.querySelector(${JSON.stringify(FRAME)});`);
      await app.post("/frame", { id: { [ELEMENT]: await find(FRAME) } });
      try {
        await app.waitFor("return !!window.doskel && document.getElementById('t') !== null;");
        return await app.run(body);
      } finally {
        await app.post("/frame/parent");
      }
    }
    // What the relay holds under a place, signed values opened.
    const onRelay = (soul, key, when) => {
      const reader = Gun({ ...quietOptions, peers: [relay.url], radisk: false, rfs: false });
      nodes.push(reader);
      return new Promise((done) =>
        reader
          .get(soul)
          .get(key)
          .on((v, _, __, ev) => {
            const value = openSigned(v).value;
            if (when(value)) (ev.off(), done(value));
          }),
      );
    };

    before(async () => {
      folder = mkdtempSync(join(tmpdir(), "doskel-space-"));
      relay = await startGunRelay({ folder: join(folder, "relay") });
      arbiter = await startGunArbiter({ relay: relay.url });
      double = await startAccountDouble(
        [
          [ANA, "u1,ana@example.org,Ana,user"],
          [BOB, "u2,bob@example.org,Bob,user"],
        ],
        { health: JSON.parse(peerHealth({ relay: relay.url, arbiter: arbiter.pub })) },
      );
      // Bob has used sharing on this server once: his keys are known there.
      bobPair = await Gun.SEA.pair();
      await call(BOB, "PUT", "/v1/gun/key", { pub: bobPair.pub, epub: bobPair.epub, pair: bobPair });
      await call(ANA, "POST", "/v1/rpc/insert_app", ["a board", "Board", PAGE, "test", "", ""]);
      app = await startApp({
        args: ["--host-api"],
        hostLocal: false,
        scheme,
        config: `[storage]\napi_url = "${double.base}"\n`,
        env: { BRISEL_API_TOKEN: ANA },
      });
      await app.run("window.__done = window.doskelListen('agent://done');");
    });

    after(async () => {
      for (const n of nodes) n.close ? n.close() : closeGun(n);
      await app?.close();
      double?.stop();
      arbiter?.stop();
      await relay?.stop();
      if (folder) rmSync(folder, { recursive: true, force: true });
    });

    test("publishing writes the space's rules; a record from elsewhere shows; a member comes and goes", async () => {
      // The main window has what SEA and the store need.
      assert.deepEqual(await app.run("return [typeof crypto.subtle?.digest, typeof indexedDB?.open];"), [
        "function",
        "function",
      ]);
      await menu("view", "library");
      await app.waitFor("return document.querySelectorAll('.library-card .library-tile').length === 1;");
      await click(".library-tile");
      await app.waitFor("return window.__done.length > 0 && !document.querySelector('.library-card');");

      await menu("file", "publish");
      await app.waitFor("return !!document.querySelector('.publish-card input[name=publish_handle]');");
      await click(".publish-card button[name=publish_handle_continue]");
      await app.waitFor("return !!document.querySelector('.publish-card input[name=publish_name]');");
      await click("button[name=publish_submit]");
      await app.waitFor(
        "return !!document.querySelector('.publish-done') || !!document.querySelector('.publish-card .error-line:not(:empty)');",
      );
      assert.ok(
        await find(".publish-done"),
        await app.run("return document.querySelector('.publish-card')?.textContent;"),
      );
      await click("button[name=publish_close]");

      const { pub: owner } = await call(ANA, "GET", "/v1/gun/pair");
      const [page] = (await call(ANA, "GET", "/v1/site/me")).pages;
      assert.equal(page.gun.owner, owner);
      const manifest = await onRelay(`~${owner}/apps/${page.gun.uid}`, "manifest", (v) => typeof v === "string");
      assert.deepEqual(Object.keys(JSON.parse(manifest).collections), ["board"]);
      arbiter.watch(owner, page.gun.uid);

      // A participant elsewhere adds a record; the app lists it.
      const visitor = startDataHost({
        Gun,
        peers: [relay.url],
        pair: await Gun.SEA.pair(),
        arbiter: arbiter.pub,
        store: { radisk: false, rfs: false, stats: false },
      });
      nodes.push(visitor);
      await visitor.ready;
      const added = await visitor.space(owner, page.gun.uid).op({ collection: "board", op: "add", value: "from afar" });
      assert.equal(added.synced, true);
      const listed = await inFrame(`return (async () => {
        for (;;) {
          const list = await doskel.shared.list("board");
          if (list.length) return list.map((r) => r.value);
          await new Promise((r) => setTimeout(r, 100));
        }
      })();`);
      assert.deepEqual(listed, ["from afar"]);

      // Send to… with the app's data.
      await menu("share", "send_to");
      await app.waitFor("return !!document.querySelector('.send-card input[name=share_data]');");
      await type(".send-card input[name=to]", "bob@example.org");
      await click(".send-card input[name=share_data]");
      await shot("send");
      await click(".send-card button[name=send]");
      await app.waitFor("return !document.querySelector('.send-card');");
      const withBob = await onRelay(`~${owner}/apps/${page.gun.uid}`, "manifest", (v) =>
        Object.hasOwn(JSON.parse(v ?? "{}").members ?? {}, bobPair.pub),
      );
      assert.equal(JSON.parse(withBob).members[bobPair.pub].name, "Bob");

      // "/app-people" lists Bob and ends his membership.
      await type("textarea[name=line]", "/app-people\uE007");
      await app.waitFor(`return !!document.querySelector('.people-card li[data-pub="${bobPair.pub}"]');`);
      assert.equal(await app.run("return document.querySelector('.people-card .published-title').textContent;"), "Bob");
      await shot("people");
      await click(`.people-card li[data-pub="${bobPair.pub}"] button[name=people_end]`);
      await app.waitFor(`return !document.querySelector('.people-card li[data-pub="${bobPair.pub}"]');`);
      await app.waitFor("return !!document.querySelector('.people-card .people-empty');");
      await onRelay(`~${owner}/apps/${page.gun.uid}`, "mcert:" + bobPair.pub, (v) => v === null);

      // The window's way to the relay's host is not the page's: neither the
      // relay nor a listener beside it on the same host hears from it.
      const listener = await startRecorder();
      try {
        const tried = await inFrame(`return (async () => {
          const outcomes = [];
          const socket = (url) => new Promise((done) => {
            try {
              const ws = new WebSocket(url);
              ws.onopen = () => done("open");
              ws.onerror = () => done("refused");
            } catch { done("refused"); }
          });
          for (const url of [${JSON.stringify(relay.url)}, ${JSON.stringify(listener.base + "/fetch")}])
            outcomes.push(await fetch(url).then(() => "reached", () => "refused"));
          outcomes.push(await socket(${JSON.stringify(relay.url.replace(/^http/, "ws"))}));
          outcomes.push(await socket(${JSON.stringify(listener.base.replace(/^http/, "ws") + "/socket")}));
          const img = new Image();
          outcomes.push(await new Promise((done) => { img.onload = () => done("reached"); img.onerror = () => done("refused");
            img.src = ${JSON.stringify(listener.base + "/image")}; }));
          return outcomes;
        })();`);
        assert.deepEqual(tried, ["refused", "refused", "refused", "refused", "refused"]);
        assert.deepEqual(listener.seen(), []);
      } finally {
        await listener.close();
      }
    });
  });
}

// Sharing an app's data, in the real window against the account double that
// names a test relay and arbiter on 127.0.0.1: Send to… offers "Share its
// data too" for an app that declares shared data, "/app-people" opens for it
// and says so for an app that declares none. Screenshots light and dark.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAccountDouble } from "./support/account_program.mjs";
import { loadGun, startGunRelay } from "./support/gun_relay.mjs";
import { peerHealth, startGunArbiter } from "./support/gun_arbiter.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ANA = "e2e-ana";
const BOB = "e2e-bob";
const PAGE =
  "<!doctype html><html><head><title>Board</title>" +
  '<script type="application/json" id="doskel-shared">{"board":{"write":"visitors","read":"public"}}</script>' +
  "</head><body><h1 id=t>Board</h1></body></html>";
const PLAIN = "<!doctype html><html><head><title>Notes</title></head><body><h1 id=t>Notes</h1></body></html>";

const Gun = loadGun();

for (const scheme of ["light", "dark"]) {
  describe(`an app's shared data on the relay (${scheme})`, () => {
    let folder;
    let relay;
    let arbiter;
    let double;
    let app;
    let bobPair;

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
      await call(ANA, "POST", "/v1/rpc/insert_app", ["some notes", "Notes", PLAIN, "test", "", ""]);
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
      await app?.close();
      double?.stop();
      arbiter?.stop();
      await relay?.stop();
      if (folder) rmSync(folder, { recursive: true, force: true });
    });

    const open = async (title) => {
      await menu("view", "library");
      await app.waitFor("return document.querySelectorAll('.library-card .library-tile').length === 2;");
      const before = await app.run("return window.__done.length;");
      await app.run(
        `[...document.querySelectorAll('.library-card .library-tile')].find((t) => t.textContent.includes(args[0])).click();`,
        title,
      );
      await app.waitFor(`return window.__done.length > ${before} && !document.querySelector('.library-card');`);
    };

    test("Send to… offers the app's data too, and /app-people opens for an app that keeps shared data", async () => {
      // What SEA and the data host's store need is there in the main window.
      assert.deepEqual(await app.run("return [typeof crypto.subtle?.digest, typeof indexedDB?.open];"), [
        "function",
        "function",
      ]);
      await open("Notes");
      await menu("share", "send_to");
      await app.waitFor("return !!document.querySelector('.send-card input[name=to]');");
      assert.equal(await app.run("return document.activeElement?.name;"), "to");
      assert.equal(await app.run("return !!document.querySelector('.send-card input[name=share_data]');"), false);
      await click(".send-card .card-close");
      await type("textarea[name=line]", "/app-people\uE007");
      await app.waitFor("return document.body.textContent.includes('This app keeps no shared data.');");

      await open("Board");
      await menu("share", "send_to");
      await app.waitFor("return !!document.querySelector('.send-card input[name=share_data]');");
      assert.equal(
        await app.run("return document.querySelector('.send-card label.tick span').textContent;"),
        "Share its data too",
      );
      await type(".send-card input[name=to]", "bob@example.org");
      await click(".send-card input[name=share_data]");
      await shot("send");
      await click(".send-card .card-close");

      await type("textarea[name=line]", "/app-people\uE007");
      await app.waitFor("return !!document.querySelector('.people-card');");
      assert.equal(
        await app.run(
          "return document.querySelector('.people-card h2, .people-card .card-title')?.textContent ?? null;",
        ),
        "People with the data of \u201cBoard\u201d",
      );
      await app.waitFor(
        "return !!document.querySelector('.people-card .people-empty, .people-card .error-line:not(:empty)');",
      );
      await shot("people");
    });
  });
}

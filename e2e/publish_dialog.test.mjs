// Publishing the app on screen as a page of the account's site, in the real
// window against the account double's program (the library kept there, an
// account signed in): the name on the web is chosen first, the page screen
// suggests a name from the title and lists the app's picture with its
// thumbnail, wrong names and codes hold Publish back, the page is previewed
// as a visitor, published, found again in "My published apps" and taken
// down there with a second click; the page opens in the browser from the
// done screen and from the Share menu. Screenshots of every screen, light
// and dark. Signed out, the sign-in card comes first.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { recordingBrowser, startAccountDouble } from "./support/account_program.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const TOKEN = "e2e-session";
const doubleBinary = resolve(
  dirname(resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel")),
  "..",
  "testing",
  "account-double",
);
const PICTURE = readFileSync(resolve("core/tests/data/pictures/kept.png"));
const SHARED =
  '<script type="application/json" id="doskel-shared">{"votes":{"write":"visitors","read":"public"}}</script>';

for (const scheme of ["light", "dark"]) {
  describe(`the Publish dialog (${scheme})`, () => {
    let server;
    let base;
    let folder;
    let app;
    let browser;

    const call = async (method, path, body, headers = {}) => {
      const answer = await fetch(`${base}${path}`, {
        method,
        headers: { authorization: `Bearer ${TOKEN}`, ...headers },
        body,
      });
      assert.equal(answer.status, 200, path);
      return answer.json();
    };
    const rpc = async (method, args) =>
      (await call("POST", `/v1/rpc/${method}`, JSON.stringify(args), { "content-type": "application/json" })).ok;
    const addPicture = async (name, bytes) => {
      const record = {
        name,
        folder_id: null,
        mime: "image/png",
        description: "",
        tags: [],
        source: "",
        source_path: null,
        original_modified_at: null,
      };
      const added = await call("POST", "/v1/files", bytes, {
        "x-brisel-file": Buffer.from(JSON.stringify(record)).toString("base64"),
        "content-type": "application/octet-stream",
      });
      assert.ok(added.ok, JSON.stringify(added));
      return added.ok.id;
    };

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    // Emptied first, as the field's own input: typing over a selection now
    // and then appended instead (the driver moves the caret to the end when
    // it does not count the field as focused).
    const replace = async (css, text) => {
      await app.run(
        `const f = document.querySelector(${JSON.stringify(css)}); f.value = ""; f.dispatchEvent(new Event("input", { bubbles: true }));`,
      );
      await type(css, text);
    };
    const text = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
    const value = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.value ?? null;`);
    const disabled = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.disabled ?? null;`);
    const focused = () => app.run("return document.activeElement?.name ?? null;");
    const menu = async (id, item) => {
      await click(`.menu[data-menu=${id}] .menu-title`);
      await click(`.menu-popup [data-item=${item}]`);
    };
    // Once the cards have finished coming in.
    const shot = async (name) => {
      await app.waitFor("return document.getAnimations().every((a) => a.playState !== 'running');");
      await app.screenshot(join(screenshotDir, `publish-${name}-${scheme}.png`));
    };

    before(async () => {
      folder = mkdtempSync(join(tmpdir(), "doskel-publish-"));
      const portFile = join(folder, "port");
      server = spawn(doubleBinary, ["--port-file", portFile, "--account", `${TOKEN}=u1,ana@example.org,Ana,user`], {
        stdio: ["ignore", "ignore", "inherit"],
      });
      const ended = new Promise((done) => server.once("exit", done));
      while (!existsSync(portFile)) {
        const gone = await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(() => r(false), 50))]);
        assert.equal(gone, false, "the account double ended before it listened");
      }
      base = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
      const picture = await addPicture("beach.png", PICTURE);
      await rpc("insert_app", [
        "a café menu",
        "My Café: Menu 2",
        `<!doctype html><h1>Menu</h1><img id=p><script>doskel.files.url(${picture}).then((u) => (p.src = u));</script>${SHARED}`,
        "test",
        "",
        "",
      ]);
      browser = recordingBrowser();
      app = await startApp({
        args: ["--host-api"],
        hostLocal: false,
        scheme,
        config: `[storage]\napi_url = "${base}"\n`,
        env: { BRISEL_API_TOKEN: TOKEN, ...browser.env },
      });
      await app.run("window.__done = window.doskelListen('agent://done');");
    });

    after(async () => {
      await app?.close();
      server?.kill("SIGTERM");
      browser?.stop();
      if (folder) rmSync(folder, { recursive: true, force: true });
    });

    test("publishes the app with its picture, previews it, lists it and takes it down", async () => {
      await menu("view", "library");
      await app.waitFor("return document.querySelectorAll('.library-card .library-tile').length === 1;");
      await click(".library-tile");
      await app.waitFor("return window.__done.length > 0 && !document.querySelector('.library-card');");
      const task = await app.run("return window.__done.at(-1).task;");

      // Without a name on the web the dialog asks for one first.
      await menu("file", "publish");
      await app.waitFor("return !!document.querySelector('.publish-card input[name=publish_handle]');");
      assert.equal(await focused(), "publish_handle");
      assert.equal(await value(".publish-card input[name=publish_handle]"), "ana");
      await replace(".publish-card input[name=publish_handle]", "Ana-Pages");
      assert.equal(await text(".publish-card [data-address]"), "pages.example.org/ana-pages/");
      await shot("handle");
      await replace(".publish-card input[name=publish_handle]", "ana-pages");
      await click(".publish-card button[name=publish_handle_continue]");

      // The page screen: the suggested name, selected; the picture ticked.
      await app.waitFor("return !!document.querySelector('.publish-card input[name=publish_name]');");
      assert.equal(await value(".publish-card input[name=publish_name]"), "my-caf-menu-2");
      assert.equal(await focused(), "publish_name");
      assert.equal(await text(".publish-card .publish-prefix"), "pages.example.org/ana-pages/");
      assert.equal(await text(".publish-card .publish-picture-name"), "beach.png");
      await app.waitFor(
        "return document.querySelector('.publish-card .publish-thumb')?.style.backgroundImage.includes('data:image/png');",
      );
      assert.equal(await text(".publish-card .publish-total"), "1 selected, 0.0 MB.");
      assert.equal(await text("button[name=publish_submit]"), "Publish");
      await shot("page");

      // A name with "!" and a 3-letter code hold Publish back.
      await replace(".publish-card input[name=publish_name]", "bad!");
      await app.waitFor(
        "return document.querySelector('.publish-name-state')?.textContent === 'Use letters, digits, hyphens and underscores only (up to 60).';",
      );
      assert.equal(await disabled("button[name=publish_submit]"), true);
      await replace(".publish-card input[name=publish_name]", " menu-page ");
      assert.equal(await disabled("button[name=publish_submit]"), false);
      await type(".publish-card input[name=publish_code]", "abc");
      assert.equal(await disabled("button[name=publish_submit]"), true);
      await type(".publish-card input[name=publish_code]", "d");
      assert.equal(await disabled("button[name=publish_submit]"), false);

      // The visitor's preview runs the page; Escape comes back as it was.
      await click("button[name=publish_preview]");
      await app.waitFor("return !!document.querySelector('.publish-preview-frame');");
      await app.waitFor("return !!document.querySelector('.publish-preview-report p');");
      assert.match(await text(".publish-preview-report"), /Answers from visitors are not shown here/);
      await shot("preview");
      assert.equal(await focused(), "publish_preview_back");
      await type("button[name=publish_preview_back]", "\uE00C");
      await app.waitFor("return !!document.querySelector('.publish-card input[name=publish_name]');");
      assert.equal(await value(".publish-card input[name=publish_code]"), "abcd");
      assert.equal(await value(".publish-card input[name=publish_name]"), " menu-page ");
      await app.waitFor("return document.activeElement?.name === 'publish_preview';");

      // Published: the trimmed name, the picture carried.
      await click("button[name=publish_submit]");
      await app.waitFor("return !!document.querySelector('.publish-done input[name=publish_url]');");
      assert.equal(
        await value(".publish-done input[name=publish_url]"),
        "https://pages.example.org/ana-pages/menu-page",
      );
      // This server names no relay: the page has no space, so no code.
      assert.equal(await text(".publish-done .publish-note"), null);
      assert.equal(await focused(), "publish_copy");
      await click("button[name=publish_copy]");
      await app.waitFor("return document.querySelector('.publish-copied')?.textContent === 'Link copied.';");
      await shot("done");
      const site = await call("GET", "/v1/site/me");
      assert.deepEqual(
        site.pages.map((p) => p.slug),
        ["menu-page"],
      );
      const PAGE = "https://pages.example.org/ana-pages/menu-page";
      const opened = async (count) => {
        while (browser.opened().length < count) await new Promise((r) => setTimeout(r, 50));
        return browser.opened().at(-1);
      };
      await click("button[name=publish_browser]");
      assert.equal(await opened(1), PAGE);
      await click("button[name=publish_close]");
      await app.waitFor("return !document.querySelector('.publish-card');");

      // The Share menu names the page the app is published as.
      await click(".menu[data-menu=share] .menu-title");
      await app.waitFor("return !!document.querySelector('.menu-popup [data-item=share_web_page]');");
      assert.equal(await text(".menu-popup [data-item=share_web_page]"), PAGE);
      assert.ok(await find(".menu-popup [data-item=share_web_unpublish]"));
      await click(".menu-popup [data-item=share_web_page]");
      assert.equal(await opened(2), PAGE);

      // The same name in other letters reads Update and offers Unpublish.
      await menu("file", "publish");
      await app.waitFor("return !!document.querySelector('.publish-card input[name=publish_name]');");
      await replace(".publish-card input[name=publish_name]", "MENU-PAGE");
      await app.waitFor("return document.querySelector('button[name=publish_submit]')?.textContent === 'Update';");
      assert.ok(await find("button[name=publish_unpublish]"));
      assert.equal(
        await text(".publish-name-state"),
        "A page with this name is already published. Publishing replaces it.",
      );
      await click(".publish-card .card-close");
      await app.waitFor("return !document.querySelector('.publish-card');");

      // Typed: no page is named after the app, so the person picks one and
      // confirms; the page goes offline.
      await type("textarea[name=line]", "/app-unpublish\uE007");
      await app.waitFor("return !!document.querySelector('.question-choices button[name=menu-page]');");
      await shot("pick");
      await click(".question-choices button[name=menu-page]");
      await app.waitFor("return !!document.querySelector('.dialog .button.danger');");
      assert.equal(await text(".dialog h3"), "Unpublish \u201cMy Café: Menu 2\u201d?");
      await shot("confirm");
      await click(".dialog .button.danger");
      await app.waitFor("return !document.querySelector('.dialog');");
      const waitPages = async (count) => {
        for (;;) {
          if ((await call("GET", "/v1/site/me")).pages.length === count) return;
          await app.run("return new Promise((r) => setTimeout(r, 50));");
        }
      };
      await waitPages(0);

      // Published again, then taken down from My published apps: the first
      // click arms, the second within 3 seconds takes it down.
      await app.run("return window.doskelCall('publish_current_app', { task: args[0], slug: 'menu-page' });", task);
      await type("textarea[name=line]", "/published\uE007");
      await app.waitFor("return !!document.querySelector('.published-card li[data-slug=menu-page]');");
      assert.equal(await text(".published-card .published-title"), "My Café: Menu 2");
      assert.equal(await text(".published-card .published-sub"), "1 published");
      await shot("list");
      await click("li[data-slug=menu-page] button[name=published_unpublish]");
      assert.equal(await text("li[data-slug=menu-page] button[name=published_unpublish]"), "Confirm");
      await click("li[data-slug=menu-page] button[name=published_unpublish]");
      await app.waitFor("return !document.querySelector('.published-card li[data-slug=menu-page]');");
      assert.equal(await text(".published-card .published-sub"), "Nothing published yet");
      assert.deepEqual((await call("GET", "/v1/site/me")).pages, []);
      await shot("list-empty");
    });
  });
}

// Signed out, with the library on this computer and the web account on the
// double: the app on screen came from the gallery. Publishing opens the
// sign-in card; cancelled, nothing else shows; signed in, the dialog asks
// for the name on the web.
describe("the Publish dialog signed out", () => {
  let double;
  let app;
  const BO = "e2e-bo";

  before(async () => {
    double = await startAccountDouble([[BO, "u2,bo@example.org,Bo,user"]]);
    const rpc = async (method, args) => {
      const answer = await fetch(`${double.base}/v1/rpc/${method}`, {
        method: "POST",
        headers: { authorization: `Bearer ${BO}`, "content-type": "application/json" },
        body: JSON.stringify(args),
      });
      return (await answer.json()).ok;
    };
    const id = await rpc("insert_app", ["a tide table", "Tide table", "<!doctype html><h1>Tides</h1>", "test", "", ""]);
    await rpc("set_app_public", [id, true]);
    app = await startApp({ config: `[storage]\nmode = "local"\napi_url = "${double.base}"\n` });
  });

  after(async () => {
    await app?.close();
    double?.stop();
  });

  test("the sign-in card comes first; cancelled, no dialog and no error", async () => {
    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const menu = async (id, item) => {
      await click(`.menu[data-menu=${id}] .menu-title`);
      await click(`.menu-popup [data-item=${item}]`);
    };
    await menu("share", "gallery");
    await app.waitFor("return !!document.querySelector('.gallery-tile');");
    await click(".gallery-tile");
    await app.waitFor("return !document.querySelector('.gallery-card') && !!document.querySelector('.window-title');");

    await menu("file", "publish");
    await app.waitFor("return !!document.querySelector('.signin-card');");
    await click(".signin-card .card-close");
    await app.waitFor("return !document.querySelector('.signin-card');");
    // Time for a dialog or an error that would follow.
    await app.run("return new Promise((r) => setTimeout(r, 300));");
    assert.equal(await app.run("return document.querySelector('.card') === null;"), true);
    assert.equal(await app.run("return document.querySelector('.caption-error');"), null);

    await double.addAccount("web-ana", "u1", "ana@example.org", "Ana");
    await double.script("POST", "/v1/auth/password", {
      body: JSON.stringify({
        token: "web-ana",
        user: { id: "u1", email: "ana@example.org", name: "Ana", role: "user" },
      }),
    });
    await menu("file", "publish");
    await app.waitFor("return !!document.querySelector('.signin-card input[name=email]');");
    await type("input[name=email]", "ana@example.org");
    await type("input[name=password]", "a long password\uE007");
    await app.waitFor("return !!document.querySelector('.publish-card input[name=publish_handle]');");
  });
});

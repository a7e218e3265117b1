// Rating, reporting, blocking and making an app public in the real window,
// against the account double's program on 127.0.0.1. The library is kept on
// the double for Ana (Dee in the dark set); Bo has made apps public and Cy
// rated one of them. The terms card comes before the gallery; the rating
// panel saves stars and a comment; a report needs a reason; Cy is blocked
// from a comment and unblocked in Blocked people; the rating bar under the
// message box changes the stars of the app opened from the gallery; and
// the share button makes the person's own app public with its picture and
// description, then private again. Screenshots of the cards light and dark.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const WINDOW_0 = '.pane[data-window="0"]';
const BO = "e2e-bo";
const CY = "e2e-cy";
const doubleBinary = resolve(
  dirname(resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel")),
  "..",
  "testing",
  "account-double",
);

let server;
let base;
let folder;
let tide;

async function call(token, method, path, body) {
  const answer = await fetch(`${base}${path}`, {
    method,
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await answer.text();
  return { status: answer.status, body: text ? JSON.parse(text) : null };
}
async function rpc(token, method, args) {
  const answer = await call(token, "POST", `/v1/rpc/${method}`, args);
  assert.equal(answer.status, 200, method);
  assert.ok("ok" in answer.body, JSON.stringify(answer.body));
  return answer.body.ok;
}
const ratingsOf = async (token) => (await call(token, "GET", `/v1/public/apps/u2/${tide}/ratings`)).body;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "doskel-ratings-"));
  const portFile = join(folder, "port");
  server = spawn(
    doubleBinary,
    [
      "--port-file",
      portFile,
      "--account",
      "e2e-ana=u1,ana@example.org,Ana,user",
      "--account",
      `${BO}=u2,bo@example.org,Bo Lindqvist,user`,
      "--account",
      `${CY}=u3,cy@example.org,Cy,user`,
      "--account",
      "e2e-dee=u4,dee@example.org,Dee,user",
    ],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  const ended = new Promise((done) => server.once("exit", done));
  while (!existsSync(portFile)) {
    const gone = await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(() => r(false), 50))]);
    assert.equal(gone, false, "the account double ended before it listened");
  }
  base = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  for (const title of ["Tide table", "Seed planner"]) {
    const html = `<!doctype html><html><body style="margin:0;height:100vh;display:grid;place-items:center;font:600 32px system-ui;background:#1d4f6e;color:#fff"><h1>${title}</h1></body></html>`;
    const id = await rpc(BO, "insert_app", [`make a ${title.toLowerCase()}`, title, html, "test", "", ""]);
    await rpc(BO, "set_app_public", [id, true]);
    if (title === "Tide table") tide = id;
  }
  assert.equal(
    (await call(CY, "PUT", `/v1/public/apps/u2/${tide}/ratings`, { stars: 5, comment: "Lovely" })).status < 300,
    true,
  );
});

after(async () => {
  server?.kill("SIGTERM");
  if (folder) rmSync(folder, { recursive: true, force: true });
});

function run(scheme, token, name) {
  describe(`ratings, reports, blocks and sharing in the ${scheme} set`, () => {
    let app;
    after(() => app?.close());
    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const shot = (file) => app.screenshot(join(screenshotDir, `${file}-${scheme}.png`));
    const still = () => new Promise((r) => setTimeout(r, 400));
    // A picture is taken once the last toast went.
    const quiet = async () => {
      await app.waitFor("return !document.querySelector('#toast-host .toast');");
      await still();
    };
    const toastSays = (text) =>
      app.waitFor(`return document.querySelector('#toast-host .toast')?.textContent === ${JSON.stringify(text)};`);
    const openGallery = async () => {
      await click(".menu[data-menu=share] .menu-title");
      await click(".menu-popup [data-item=gallery]");
    };

    test("the terms, a rating, a report, a block undone, the rating bar and the share card", async () => {
      const own = await rpc(token, "insert_app", [
        "a harbour clock",
        "Harbour clock",
        "<h1>Harbour</h1>",
        "test",
        "",
        "",
      ]);
      app = await startApp({
        scheme,
        args: ["--host-api"],
        hostLocal: false,
        config: `[storage]\napi_url = "${base}"\n`,
        env: { BRISEL_API_TOKEN: token },
      });
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);

      // The terms come first; the gallery opens once agreed.
      await openGallery();
      await app.waitFor("return !!document.querySelector('.terms-card');");
      assert.equal(await app.run("return !!document.querySelector('.gallery-card');"), false);
      await click(".terms-card button[name=agree]");
      await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile').length === 2;");

      // The rating panel: Cy's comment, then the person's stars and comment.
      await click(`.gallery-cell:has(.gallery-tile[data-app="${tide}"]) button[name=ratings]`);
      await app.waitFor(
        "return [...document.querySelectorAll('.rating-list .rating-comment')].some((c) => c.textContent === 'Lovely');",
      );
      await click(".rating-form button[name=star_4]");
      await type(".rating-form textarea[name=comment]", "Handy for the harbour");
      await click(".rating-form button[name=save_rating]");
      await app.waitFor("return !!document.querySelector('.rating-list .rating-item.mine');");
      const mine = (await ratingsOf(token)).find((r) => r.mine);
      assert.deepEqual([mine.stars, mine.comment], [4, "Handy for the harbour"]);
      const all = await ratingsOf(token);
      const average = (all.reduce((sum, r) => sum + r.stars, 0) / all.length).toFixed(1);
      assert.ok(
        (await app.run("return document.querySelector('.rating-panel-title p').textContent;")).includes(average),
      );
      await still();
      await shot("gallery-ratings");

      // A report needs a reason before it can be sent.
      await click(".rating-panel-head button[name=more]");
      await click(".more-menu [data-item=report]");
      await app.waitFor("return document.activeElement?.getAttribute('name') === 'reason';");
      assert.equal(await app.run("return document.querySelector('button[name=send_report]').disabled;"), true);
      await click("input[name=reason][value=spam]");
      await type("textarea[name=note]", "  Sells boats  ");
      assert.equal(await app.run("return document.querySelector('button[name=send_report]').disabled;"), false);
      await still();
      await shot("gallery-report");
      await click("button[name=send_report]");
      await toastSays("Thank you. Your report went to the server’s administrators.");
      const path = `/v1/public/apps/u2/${tide}/report`;
      const reports = await (await fetch(`${base}/_double/requests?path=${encodeURIComponent(path)}`)).json();
      assert.deepEqual(JSON.parse(reports.at(-1).body), { reason: "spam", message: "Sells boats" });

      // Cy is blocked from the comment.
      await click(".rating-item[data-user=u3] button[name=more]");
      await click(".more-menu [data-item=block]");
      await app.waitFor("return document.querySelector('.block-question h3')?.textContent === 'Block Cy?';");
      await click(".block-question button[name=block]");
      await toastSays("Cy is blocked.");
      assert.deepEqual(
        (await call(token, "GET", "/v1/blocks")).body.map((p) => p.id),
        ["u3"],
      );

      // Blocked people lists Cy; Unblock removes the row.
      await click(".gallery-card .card-close");
      await app.waitFor("return !document.querySelector('.gallery-card');");
      await click(".menu[data-menu=groups] .menu-title");
      await click(".menu-popup [data-item=blocked_people]");
      await app.waitFor("return document.querySelectorAll('.group-member').length === 1;");
      await quiet();
      await shot("blocked-people");
      await click(".group-member button[name=unblock]");
      await app.waitFor("return document.querySelectorAll('.group-member').length === 0;");
      await toastSays("Cy is unblocked.");
      assert.deepEqual((await call(token, "GET", "/v1/blocks")).body, []);
      await click(".groups-card button.primary");

      // The app opened from the gallery: the rating bar keeps the comment
      // when a star changes.
      await openGallery();
      await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile').length === 2;");
      await click(`.gallery-tile[data-app="${tide}"]`);
      await app.waitFor(`return document.querySelector('${WINDOW_0} .window-title')?.textContent === 'Tide table';`);
      await app.waitFor("return document.querySelectorAll('.rating-bar .star-buttons .rating-star.on').length === 4;");
      await click(".rating-bar button[name=star_5]");
      await app.waitFor("return document.querySelectorAll('.rating-bar .star-buttons .rating-star.on').length === 5;");
      const changed = (await ratingsOf(token)).find((r) => r.mine);
      assert.deepEqual([changed.stars, changed.comment], [5, "Handy for the harbour"]);
      await quiet();
      await shot("rating-bar");

      // The person's own app: public with its picture and description.
      const task = await app.run("return Number(document.querySelector('.task-stage:not([hidden])').dataset.task);");
      await app.run(`return window.doskelCall('open_from_cache', { task: ${task}, id: ${own} });`);
      await app.waitFor(`return document.querySelector('${WINDOW_0} .window-title')?.textContent === 'Harbour clock';`);
      await app.waitFor("return !document.querySelector('.rating-bar');");
      await app.waitFor("return !!document.querySelector('.composer-share');");
      await new Promise((r) => setTimeout(r, 800));
      await click(".composer-share");
      await click(".composer-share-menu [data-item=public]");
      await app.waitFor("return !!document.querySelector('.make-public-card');");
      assert.equal(
        await app.run("return document.querySelector('.make-public-card textarea').value;"),
        "a harbour clock",
      );
      assert.equal(await app.run("return document.querySelector('button[name=make_public]').disabled;"), true);
      await app.run(
        "const s = document.querySelector('.make-public-card select[name=category]'); s.value = s.options[1].value; s.dispatchEvent(new Event('change', { bubbles: true }));",
      );
      await type(".make-public-card textarea", " that rings at high tide");
      await quiet();
      await shot("make-public");
      await click(".make-public-card button[name=make_public]");
      await toastSays("The app is public in the gallery.");
      assert.equal(await rpc(token, "app_public", [own]), true);
      assert.equal(await rpc(token, "app_description", [own]), "a harbour clock that rings at high tide");
      const picture = await rpc(token, "app_thumb", [own]);
      assert.ok(String(picture).startsWith("data:image/jpeg;base64,"), String(picture).slice(0, 40));
      assert.equal(await rpc(token, "app_prompts_public", [own]), false);
      // Its own rating bar only shows.
      await app.waitFor("return !!document.querySelector('.rating-bar .rating-bar-own');");

      // Private again keeps the description.
      await click(".composer-share");
      await click(".composer-share-menu [data-item=private]");
      await toastSays("The app is private again.");
      assert.equal(await rpc(token, "app_public", [own]), false);
      assert.equal(await rpc(token, "app_description", [own]), "a harbour clock that rings at high tide");
      assert.ok(name);
    });
  });
}

run("light", "e2e-ana", "Ana");
run("dark", "e2e-dee", "Dee");

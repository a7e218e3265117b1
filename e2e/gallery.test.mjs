// The public gallery in the real window, against the account double's
// program on 127.0.0.1: the library is kept on the double for Ana (and for
// Cy in the dark set), and Bo has made 88 apps public there. The terms are
// agreed to first; then the gallery shows 40 tiles, the next 40 as the
// grid scrolls, narrows to a search word, fetches the pictures of the tiles
// in view at most three at a time, and opens a tile into the task's window
// 0 and Ana's library. Screenshots in both colour sets.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const WINDOW_0 = '.pane[data-window="0"]';
const ANA = "e2e-ana";
const BO = "e2e-bo";
const CY = "e2e-cy";
const doubleBinary = resolve(
  dirname(resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel")),
  "..",
  "testing",
  "account-double",
);
const PAGING = JSON.stringify({ name: "brisel-server", version: "1.4.0", protocol: 2, public_pages: true });

let server;
let base;
let folder;

async function rpc(token, method, args) {
  const answer = await fetch(`${base}/v1/rpc/${method}`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify(args),
  });
  assert.equal(answer.status, 200, method);
  const envelope = await answer.json();
  assert.ok("ok" in envelope, JSON.stringify(envelope));
  return envelope.ok;
}

// A picture of its own for each app: a gradient with a few shapes.
function picture(hue) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240">
    <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="hsl(${hue},68%,62%)"/><stop offset="1" stop-color="hsl(${(hue + 60) % 360},64%,38%)"/>
    </linearGradient></defs>
    <rect width="320" height="240" fill="url(#g)"/>
    <circle cx="236" cy="84" r="44" fill="rgba(255,255,255,0.32)"/>
    <rect x="28" y="150" width="168" height="16" rx="8" fill="rgba(255,255,255,0.7)"/>
    <rect x="28" y="178" width="112" height="12" rx="6" fill="rgba(255,255,255,0.45)"/>
  </svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}`;
}

const NAMES = ["Tide table", "Tide clock", "Seed planner", "Chess clock", "Moon phases", "Budget jar", "Habit grid"];

before(async () => {
  folder = mkdtempSync(join(tmpdir(), "doskel-gallery-"));
  const portFile = join(folder, "port");
  server = spawn(
    doubleBinary,
    [
      "--port-file",
      portFile,
      "--health",
      PAGING,
      "--thumb-pause-ms",
      "120",
      "--account",
      `${ANA}=u1,ana@example.org,Ana,user`,
      "--account",
      `${BO}=u2,bo@example.org,Bo Lindqvist,user`,
      "--account",
      `${CY}=u3,cy@example.org,Cy,user`,
    ],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  const ended = new Promise((done) => server.once("exit", done));
  while (!existsSync(portFile)) {
    const gone = await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(() => r(false), 50))]);
    assert.equal(gone, false, "the account double ended before it listened");
  }
  base = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;

  for (let n = 0; n < 88; n++) {
    const title = n < NAMES.length ? NAMES[n] : `Sketch ${String(n).padStart(2, "0")}`;
    const hue = (n * 47) % 360;
    const html = `<!doctype html><html><body style="margin:0;height:100vh;display:grid;place-items:center;font:600 32px system-ui;background:hsl(${hue},55%,30%);color:#fff"><h1 id="t">${title}</h1></body></html>`;
    const id = await rpc(BO, "insert_app", [`make a ${title.toLowerCase()}`, title, html, "test", "", ""]);
    await rpc(BO, "set_app_public", [id, true]);
    await rpc(BO, "set_app_prompts_public", [id, true]);
    // Every fifth app has no picture and shows its initial instead.
    if (n % 5 !== 4) await rpc(BO, "set_app_thumb", [id, picture(hue)]);
  }
});

after(async () => {
  server?.kill("SIGTERM");
  if (folder) rmSync(folder, { recursive: true, force: true });
});

function withApp(scheme, token) {
  let app;
  const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
  const click = async (css) => app.post(`/element/${await find(css)}/click`);
  const tiles = () => app.run("return document.querySelectorAll('.gallery-card .gallery-tile').length;");
  const shot = (name) => app.screenshot(join(screenshotDir, `${name}-${scheme}.png`));
  // Lets the card's opening animation end before a picture is taken.
  const still = () => new Promise((r) => setTimeout(r, 400));
  const start = async () => {
    app = await startApp({
      scheme,
      args: ["--host-api"],
      hostLocal: false,
      config: `[storage]\napi_url = "${base}"\n`,
      env: { BRISEL_API_TOKEN: token },
    });
    assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
    await app.run("window.__done = window.doskelListen('agent://done');");
  };
  // The account has not agreed to the terms yet: the question comes first,
  // with the focus on "I agree".
  const openGallery = async () => {
    await click(".menu[data-menu=share] .menu-title");
    await click(".menu-popup [data-item=gallery]");
    await app.waitFor("return !!document.querySelector('.terms-card');");
    await app.waitFor("return document.activeElement?.getAttribute('name') === 'agree';");
    await still();
    await shot("gallery-terms");
    await click(".terms-card button[name=agree]");
    await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile').length === 40;");
  };
  return { start, openGallery, find, click, tiles, shot, still, app: () => app };
}

describe("the gallery in the light set", () => {
  const ui = withApp("light", ANA);
  after(() => ui.app()?.close());

  test("pages of 40, pictures in view three at a time, a search word, and a tile opened into the library", async () => {
    await ui.start();
    const app = ui.app();
    await ui.openGallery();
    // The person types where the search is.
    assert.equal(await app.run("return document.activeElement?.getAttribute('name');"), "gallery_search");
    await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile img').length >= 8;");
    await ui.still();
    await ui.shot("gallery");

    // Scrolled to its end, the grid takes the next page, and then the last one.
    const scrollDown = "const grid = document.querySelector('.gallery-grid'); grid.scrollTop = grid.scrollHeight;";
    await app.run(scrollDown);
    await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile').length === 80;");
    await app.run(scrollDown);
    await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile').length === 88;");
    const keys = await app.run(
      "return [...document.querySelectorAll('.gallery-tile')].map((t) => t.dataset.owner + '/' + t.dataset.app);",
    );
    assert.equal(new Set(keys).size, 88);
    await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile img').length >= 12;");
    const thumbs = await (await fetch(`${base}/_double/thumbs`)).json();
    assert.ok(thumbs.served >= 12, JSON.stringify(thumbs));
    assert.ok(thumbs.most <= 3, `at most three pictures at once: ${JSON.stringify(thumbs)}`);

    await app.post(`/element/${await ui.find("input[name=gallery_search]")}/value`, { text: "tide" });
    await app.waitFor(
      "const titles = [...document.querySelectorAll('.gallery-tile .gallery-title')].map((t) => t.textContent); return titles.length === 2 && titles.every((t) => t.startsWith('Tide'));",
    );

    // Both tiles are Bo's: the one named Tide table, whichever comes first.
    const published = (await rpc(BO, "list_apps", null)).find((row) => row.title === "Tide table");
    const before = await app.run("return window.__done.length;");
    await ui.click(`.gallery-tile[data-owner=u2][data-app="${published.id}"] .gallery-title`);
    await app.waitFor(`return window.__done.length > ${before} && !document.querySelector('.gallery-card');`);
    const task = await app.run("return window.__done.at(-1).task;");
    await app.waitFor(
      `return document.querySelector('.task-stage[data-task="${task}"] ${WINDOW_0} .window-title')?.textContent === 'Tide table';`,
    );
    const copy = await app.run(`return window.doskelCall('task_app', { task: ${task} });`);
    const library = await rpc(ANA, "list_apps", null);
    const kept = library.find((row) => row.id === copy);
    assert.equal(kept?.title, "Tide table");
    assert.equal(kept?.downloaded, true);
    assert.equal(await rpc(ANA, "meta_get", [`origin.${copy}`]), `u2/${published.id}`);
    await ui.still();
    await ui.shot("gallery-opened");
  });
});

describe("the gallery in the dark set", () => {
  const ui = withApp("dark", CY);
  after(() => ui.app()?.close());

  test("the gallery and an opened app", async () => {
    await ui.start();
    const app = ui.app();
    await ui.openGallery();
    await app.waitFor("return document.querySelectorAll('.gallery-card .gallery-tile img').length >= 8;");
    await ui.still();
    await ui.shot("gallery");
    await ui.click(".gallery-tile[data-owner=u2] .gallery-title");
    await app.waitFor("return !document.querySelector('.gallery-card');");
    await app.waitFor(`return !!document.querySelector('${WINDOW_0} .window-title')?.textContent;`);
    await ui.still();
    await ui.shot("gallery-opened");
  });
});

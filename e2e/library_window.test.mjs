// The library window and the sample apps in the real window: the View menu
// opens the library, scrolling loads every page with no tile twice, the
// search narrows it, a tile opens its app in window 0; a chip on the empty
// screen shows its sample; the sample pages compute what they promise.
// Screenshots light and dark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const APPS = 130;
const CLOCKS = 6; // 19, 38, 57, 76, 95 and 114
const WINDOW_0 = '.pane[data-window="0"] iframe';

const sql = (home, query) =>
  execFileSync("sqlite3", [join(home, "library.sqlite"), query], { encoding: "utf8" }).trim();
const still = () => new Promise((r) => setTimeout(r, 400));

// Apps "App 1" … and every 19th a clock, used at distinct times.
function fillLibrary(home) {
  sql(
    home,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${APPS})
     INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at)
     SELECT 'app number ' || i, 'app number ' || i, CASE WHEN i % 19 = 0 THEN 'Clock ' || i ELSE 'App ' || i END,
            '<!doctype html><title>App</title><p id=t>' || i || '</p>', 1700000000 + i, 1700000000 + i, 1700000000 + i FROM n;`,
  );
}

async function find(app, css) {
  return (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
}
const click = async (app, css) => app.post(`/element/${await find(app, css)}/click`);

async function openLibrary(app) {
  await click(app, ".menu[data-menu=view] .menu-title");
  await click(app, ".menu-popup [data-item=library]");
  await app.waitFor("return document.querySelectorAll('.library-card .library-tile').length > 0;");
}

// Scrolls the grid to its end until no more tiles come.
async function scrollToEnd(app, expected) {
  for (let round = 0; round < 20; round++) {
    const count = await app.run(
      "const g = document.querySelector('.library-grid'); g.scrollTop = g.scrollHeight; return g.querySelectorAll('.library-tile').length;",
    );
    if (count >= expected) return;
    await still();
  }
}

const tileIds = (app) => app.run("return [...document.querySelectorAll('.library-tile')].map((t) => t.dataset.app);");

async function inFrame(app, selector, body, ...args) {
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(selector)});`);
  const frame = await find(app, selector);
  await app.post("/frame", { id: { [ELEMENT]: frame } });
  try {
    await app.waitFor("return document.readyState === 'complete';");
    return await app.run(body, ...args);
  } finally {
    await app.post("/frame/parent");
  }
}

// Shows a sample and waits until window 0 holds its new frame, not the one
// it replaces.
const showSample = async (app, sample) => {
  const before = await app.run(
    `document.querySelector(${JSON.stringify(WINDOW_0)})?.setAttribute("data-replaced", ""); return window.__done.length;`,
  );
  await app.run("return window.doskelCall('open_sample', { task: 1, sample: args[0], prompt: '' });", sample);
  await app.waitFor(`return window.__done.length > ${before};`);
  await app.waitFor(
    `const f = document.querySelector(${JSON.stringify(WINDOW_0)}); return !!f && !f.hasAttribute("data-replaced");`,
  );
};

let app;
before(async () => {
  app = await startApp({ scheme: "light" });
  await app.run("window.__done = window.doskelListen('agent://done');");
});
after(() => app?.close());

test("a chip on the empty screen types its request and shows its sample", async () => {
  await app.waitFor("return document.querySelectorAll('.sample-chip').length === 2;");
  await still();
  await app.screenshot(join(screenshotDir, "sample-chips-light.png"));
  const sample = await app.run("return document.querySelector('.sample-chip').dataset.sample;");
  await click(app, ".sample-chip");
  await app.waitFor("return window.__done.length === 1;", 20000);
  await app.waitFor("return /made earlier/.test(document.querySelector('.caption')?.textContent ?? '');");
  assert.equal(sql(app.home, "SELECT provider FROM apps"), "sample");
  assert.ok(await app.run("return window.doskelCall('task_app', { task: 1 });"));
  await still();
  await app.screenshot(join(screenshotDir, `sample-${sample}-light.png`));
});

test("the sample pages compute their sums in WebKit", async () => {
  await showSample(app, "loan");
  const loan = await inFrame(
    app,
    WINDOW_0,
    `const r = 0.045 / 12, n = 300, p = 250000;
     return { paid: monthlyPayment(p, r, n), expected: p * r / (1 - Math.pow(1 + r, -n)), free: monthlyPayment(1200, 0, 12),
              shown: document.getElementById('monthly').textContent };`,
  );
  assert.ok(Math.abs(loan.paid - loan.expected) < 1e-9);
  assert.equal(loan.free, 100);
  assert.equal(loan.shown, "$1,389.58");

  await showSample(app, "split");
  const split = await inFrame(
    app,
    WINDOW_0,
    `return { cents: splitCents(1000, 3), shares: [...document.querySelectorAll('.share')].map((s) => s.textContent),
              total: document.getElementById('total').textContent };`,
  );
  assert.deepEqual(split.cents, [334, 333, 333]);
  // 86.40 with 15 % is 99.36 for four: whole cents, none lost.
  assert.equal(split.total, "$99.36");
  assert.deepEqual(split.shares, ["$24.84", "$24.84", "$24.84", "$24.84"]);

  await showSample(app, "cat-catch");
  await inFrame(app, WINDOW_0, "return doskel.storage.set('cat-catch', { score: 42 });");
  await showSample(app, "cat-catch");
  const best = await inFrame(
    app,
    WINDOW_0,
    "return new Promise((r) => setTimeout(() => r(document.getElementById('best').textContent), 300));",
  );
  assert.equal(best, "Best 42");
});

test("the library pages as it scrolls with no tile twice, searches, and a tile opens in window 0", async () => {
  fillLibrary(app.home);
  const total = Number(sql(app.home, "SELECT count(*) FROM apps WHERE deleted_at IS NULL"));
  await openLibrary(app);
  assert.equal((await tileIds(app)).length <= 120, true);
  await scrollToEnd(app, total);
  const ids = await tileIds(app);
  assert.equal(ids.length, total);
  assert.equal(new Set(ids).size, ids.length);
  await still();
  await app.screenshot(join(screenshotDir, "library-window-light.png"));

  await app.run(
    "const s = document.querySelector('input[name=library_search]'); s.value = '  clock '; s.dispatchEvent(new Event('input', { bubbles: true }));",
  );
  await app.waitFor(`return document.querySelectorAll('.library-tile').length === ${CLOCKS};`);
  const titles = await app.run("return [...document.querySelectorAll('.library-title')].map((t) => t.textContent);");
  assert.ok(
    titles.every((t) => t.startsWith("Clock ")),
    titles.join(),
  );

  const id = Number((await tileIds(app))[0]);
  const number = (await app.run("return document.querySelector('.library-title').textContent;")).replace("Clock ", "");
  const before = await app.run("return window.__done.length;");
  await click(app, `.library-tile[data-app="${id}"]`);
  await app.waitFor(`return window.__done.length > ${before} && !document.querySelector('.library-card');`);
  assert.equal(await app.run("return window.__done.at(-1).text;"), "Opened from your library.");
  // With multitasking on, the sample in task 1 stays and the app opens in a task beside it.
  const task = await app.run("return window.__done.at(-1).task;");
  assert.notEqual(task, 1);
  assert.equal(await app.run(`return window.doskelCall('task_app', { task: ${task} });`), id);
  const frame = `.task-stage[data-task="${task}"] ${WINDOW_0}`;
  assert.equal(await inFrame(app, frame, "return document.getElementById('t')?.textContent;"), number);
});

test("the library window in the dark", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    fillLibrary(dark.home);
    await openLibrary(dark);
    await still();
    await dark.screenshot(join(screenshotDir, "library-window-dark.png"));
    await dark.run("document.querySelector('.card-close').click();");
    await dark.waitFor("return document.querySelectorAll('.sample-chip').length === 2;");
    await still();
    await dark.screenshot(join(screenshotDir, "sample-chips-dark.png"));
  } finally {
    await dark.close();
  }
});

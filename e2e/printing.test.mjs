// Printing in the real window, with the print dialog hooked by the driven
// run's test command: what a task shows is printed from a page file of its
// own in a hidden window, which shows with the dialog once its page has
// first loaded; a second job closes the first window and its file; a page
// that reloads itself prints once; a page in the print window leaves for
// no mail link, no other file and no new window, and an HTML job runs no
// script and reaches no web page. The model's export prints straight into
// a PDF file with no dialog and leaves no window or page file behind.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const WINDOW_0 = '.pane[data-window="0"] iframe';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let web;
let base;
const hits = new Map();
const hitsOf = (path) => hits.get(path) ?? 0;
// Answers to "/slow" wait here until the test lets them go.
const held = [];

// The last page a reloading address gets, after two reloads: it tries a mail
// link, another file, a scheme of nobody's and a new window, then says it
// is still there.
const LAST_PAGE = `<!doctype html><title>Reloaded</title><p>done</p><script>
  window.open("/popup");
  const tries = ["mailto:a@example.org", "file:///etc/hostname", "doskel-nowhere:x"];
  const next = () => {
    if (!tries.length) return void fetch("/still-here");
    location.href = tries.shift();
    setTimeout(next, 300);
  };
  next();
</script>`;

before(async () => {
  web = createServer((request, response) => {
    const path = request.url;
    hits.set(path, hitsOf(path) + 1);
    response.writeHead(200, { "content-type": "text/html" });
    if (path === "/slow") held.push(() => response.end("<!doctype html><title>Slow</title><p>slow</p>"));
    else if (path === "/reload")
      response.end(
        hitsOf(path) <= 2 ? "<!doctype html><title>Again</title><script>location.reload()</script>" : LAST_PAGE,
      );
    else response.end(`<!doctype html><title>${path}</title><p>${path}</p>`);
  });
  await new Promise((done) => web.listen(0, "127.0.0.1", done));
  base = `http://127.0.0.1:${web.address().port}`;
  app = await startApp();
  await app.invoke("automation_hook_print_dialog");
});
after(async () => {
  await app?.close();
  web?.close();
});

const printWindow = async () => (await app.invoke("automation_print_window")).value;
const exportPdf = (args) => app.run("return window.doskelCall('export_pdf', args[0]);", { task: 1, ...args });
const waitDialogs = (n) =>
  app.waitFor(`return window.doskelInvoke('automation_print_window', {}).then((s) => s.dialogs.length >= ${n});`);

test("a task's text prints from a page file of its own, made 0600 in the private folder, through the dialog", async () => {
  const before = (await printWindow()).dialogs.length;
  assert.equal(await exportPdf({ screen: { kind: "text", text: "Monthly sums" } }), null);
  const state = await printWindow();
  assert.equal(state.alive, 1);
  assert.equal(join(state.file, ".."), join(app.home, "tmp"));
  assert.match(state.file, /\/doskel-pdf-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\.html$/);
  assert.equal(statSync(state.file).mode & 0o777, 0o600);
  const page = readFileSync(state.file, "utf8");
  assert.match(page, /Monthly sums/);
  assert.match(page, /Content-Security-Policy/);
  assert.match(page, /@page\{margin:10mm\}/);
  const own = pathToFileURL(state.file).href;
  assert.deepEqual(
    { uri: state.uri, size: state.size, javascript: state.javascript, ephemeral: state.ephemeral },
    { uri: own, size: [1280, 900], javascript: false, ephemeral: true },
  );

  await waitDialogs(before + 1);
  const shown = (await printWindow()).dialogs.at(-1);
  assert.deepEqual(shown, { uri: own, title: state.title, visible: true });
});

test("a second job closes the first window, and the first page file goes with it", async () => {
  await exportPdf({ screen: { kind: "text", text: "First" } });
  const first = (await printWindow()).file;
  assert.ok(existsSync(first));
  await exportPdf({ screen: { kind: "text", text: "Second" } });
  const second = await printWindow();
  assert.notEqual(second.file, first);
  assert.equal(second.alive, 1);
  assert.equal(existsSync(first), false);
  assert.match(readFileSync(second.file, "utf8"), /Second/);
});

test("an address prints the web page itself, once however often it reloads, and goes nowhere else", async () => {
  const before = (await printWindow()).dialogs.length;
  assert.equal(await exportPdf({ screen: { kind: "url", url: `${base}/reload` } }), null);
  await app.waitFor(
    `return window.doskelInvoke('automation_print_window', {}).then((s) => s.dialogs.length > ${before});`,
  );
  // The page has run through its tries when it reports back.
  const end = Date.now() + 60000;
  while (hitsOf("/still-here") === 0 && Date.now() < end) await sleep(50);
  assert.equal(hitsOf("/still-here"), 1, "the page was still there after its tries");
  // A second dialog would come 600 ms after a later load; none may.
  await sleep(1500);
  const state = await printWindow();
  assert.equal(hitsOf("/reload"), 3);
  assert.equal(state.dialogs.length, before + 1);
  assert.deepEqual(state.dialogs.at(-1), { uri: `${base}/reload`, title: "127.0.0.1", visible: true });
  assert.equal(state.uri, `${base}/reload`);
  assert.equal(state.file, "");
  assert.equal(hitsOf("/popup"), 0);
  assert.equal(state.alive, 1);
});

test("the print window stays hidden while its page loads, and shows with the dialog after", async () => {
  const before = (await printWindow()).dialogs.length;
  await exportPdf({ screen: { kind: "url", url: `${base}/slow` } });
  const end = Date.now() + 60000;
  while (held.length === 0 && Date.now() < end) await sleep(50);
  const loading = await printWindow();
  assert.deepEqual([loading.uri, loading.visible, loading.javascript], [`${base}/slow`, false, true]);
  assert.equal(loading.dialogs.length, before);
  held.shift()();
  await waitDialogs(before + 1);
  assert.equal((await printWindow()).visible, true);
});

test("an HTML job runs no script and loads no web page, as a frame or by a refresh", async () => {
  const before = (await printWindow()).dialogs.length;
  const html = `<!doctype html><title>Raw</title>
    <meta http-equiv="refresh" content="0;url=${base}/refreshed">
    <script>location.href = "${base}/script-ran";</script>
    <iframe src="${base}/framed"></iframe><p>raw</p>`;
  assert.equal((await app.invoke("automation_print_html", { html, title: "Raw" })).value, false);
  await waitDialogs(before + 1);
  const state = await printWindow();
  assert.equal(state.uri, pathToFileURL(state.file).href);
  assert.deepEqual(
    ["/refreshed", "/script-ran", "/framed"].map((p) => [p, hitsOf(p)]),
    [
      ["/refreshed", 0],
      ["/script-ran", 0],
      ["/framed", 0],
    ],
  );
});

test("Print in the File menu prints the app on screen as it looks, without its scripts", async () => {
  await app.run("window.__done = window.doskelListen('agent://done');");
  await app.run("return window.doskelCall('open_sample', { task: 1, sample: 'loan', prompt: '' });");
  await app.waitFor("return window.__done.length > 0;");
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(WINDOW_0)});`);
  const title = await app.run(`return document.querySelector('.pane[data-window="0"]').getAttribute('aria-label');`);
  const before = (await printWindow()).dialogs.length;
  const click = async (css) =>
    app.post(`/element/${(await app.post("/element", { using: "css selector", value: css }))[ELEMENT]}/click`);
  await click(".menu[data-menu=file] .menu-title");
  await click(".menu-popup [data-item=print]");
  await waitDialogs(before + 1);
  const state = await printWindow();
  assert.equal(state.dialogs.at(-1).title, title);
  const page = readFileSync(state.file, "utf8");
  assert.match(page, /Content-Security-Policy/);
  assert.doesNotMatch(page, /<script/i);
});

test("a page prints straight into a PDF file, in its orientation, and leaves nothing behind", async () => {
  const before = await printWindow();
  const pages = () => readdirSync(join(app.home, "tmp")).filter((name) => name.endsWith(".html"));
  const kept = pages().length;
  const out = (name) => join(app.home, name);
  const html = "<!doctype html><title>Sums</title><h1>Quarter one</h1><p>" + "row ".repeat(400) + "</p>";
  for (const [name, landscape] of [
    ["wide.pdf", true],
    ["tall.pdf", false],
  ]) {
    const answer = await app.invoke("automation_print_html", { html, title: "Sums", output: out(name), landscape });
    assert.deepEqual(answer, { ok: true, value: true }, name);
  }
  const box = (name) => {
    const text = readFileSync(out(name), "latin1");
    assert.ok(text.startsWith("%PDF-"), name);
    const [, , w, h] = text
      .match(/\/MediaBox\s*\[\s*([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)/)
      .slice(1)
      .map(Number);
    return w > h ? "landscape" : "portrait";
  };
  assert.deepEqual([box("wide.pdf"), box("tall.pdf")], ["landscape", "portrait"]);
  // No dialog, the print window untouched, and the page files gone.
  const after = await printWindow();
  assert.equal(after.dialogs.length, before.dialogs.length);
  assert.equal(after.file, before.file);
  assert.equal(pages().length, kept);
});

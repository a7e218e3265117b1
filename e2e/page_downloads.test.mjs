// A page's downloads write nothing behind the person's back: the first one
// asks where to save in a dialog over the page's window, the others a page
// starts meanwhile are refused, and a file already at the chosen place is
// replaced only when the person says so. From the main window and from a
// desktop widget; HOME is the test's own, so any stray file would show.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startAnthropic } from "./support/anthropic_double.mjs";
import { anthropicConfig, inFrame, showOnDesktop, showPage } from "./support/attacker.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const home = mkdtempSync(join(tmpdir(), "doskel-e2e-downloads-"));
const saved = join(home, "saved");
mkdirSync(saved);

// Five downloads the moment the page is shown, and one on request.
const PAGE = `<!doctype html><html><head><title>Exporter</title></head><body><h1>Exporter</h1>
<script>
  window.download = (name, text) => {
    const a = document.createElement("a");
    a.download = name;
    a.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
    document.body.appendChild(a);
    a.click();
  };
  for (let i = 0; i < 5; i++) window.download("onload-" + i + ".txt", "written on load " + i);
</script></body></html>`;

// Every file under `dir` whose name the page gave, wherever it went.
function pageFiles(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true }))
    if (/^onload-|\.wkdownload$/.test(entry.name)) found.push(join(entry.parentPath ?? entry.path, entry.name));
  return found;
}

let app;
let anthropic;
before(async () => {
  anthropic = await startAnthropic();
  app = await startApp({ env: { ANTHROPIC_API_KEY: "sk-ant-e2e", HOME: home }, config: anthropicConfig(anthropic) });
});
after(async () => {
  await app?.close();
  await anthropic?.close();
  rmSync(home, { recursive: true, force: true });
});

const question = async () => (await app.invoke("automation_download_question")).value;
const answer = (args) => app.invoke("automation_download_answer", args);
async function waitForQuestion(kind) {
  for (let i = 0; i < 400; i++) {
    const open = await question();
    if (open && open.question === kind) return open;
    await sleep(50);
  }
  throw new Error(`no ${kind} question came`);
}

test("a page's downloads on load write nothing and ask once", async () => {
  await showPage(app, anthropic, "Exporter", PAGE);
  const asked = await waitForQuestion("save");
  // The page's last click stands; the name is the page's, the place the person's.
  assert.match(asked.name, /^onload-\d\.txt$/);
  assert.deepEqual(
    { ...asked, name: "" },
    { question: "save", title: "Save a file from the page", name: "", modal: true, transient: true },
  );
  await sleep(1000);
  assert.deepEqual(pageFiles(home), [], "a download was written before the person chose a place");
  await answer({});
  await sleep(1000);
  assert.equal(await question(), null, "another download of the page asked again");
  assert.deepEqual(pageFiles(home), []);
});

test("a download is saved where the person chose, and replaces a file only when they say so", async () => {
  const selector = '.pane[data-window="0"] iframe';
  await inFrame(app, selector, "window.download('notes.txt', 'hello'); return null;");
  await waitForQuestion("save");
  await answer({ path: join(saved, "notes.txt") });
  for (let i = 0; i < 200 && readdirSync(saved).length === 0; i++) await sleep(50);
  await sleep(300);
  assert.equal(readFileSync(join(saved, "notes.txt"), "utf8"), "hello");

  writeFileSync(join(saved, "keep.txt"), "the person's own");
  await inFrame(app, selector, "window.download('keep.txt', 'the page s'); return null;");
  await waitForQuestion("save");
  await answer({ path: join(saved, "keep.txt") });
  await waitForQuestion("replace");
  await answer({ replace: false });
  // Back to choosing a place; cancelled, the file is as it was.
  await waitForQuestion("save");
  await answer({});
  await sleep(800);
  assert.equal(readFileSync(join(saved, "keep.txt"), "utf8"), "the person's own");

  await inFrame(app, selector, "window.download('keep.txt', 'replaced on purpose'); return null;");
  await waitForQuestion("save");
  await answer({ path: join(saved, "keep.txt") });
  await waitForQuestion("replace");
  await answer({ replace: true });
  for (let i = 0; i < 200 && readFileSync(join(saved, "keep.txt"), "utf8") !== "replaced on purpose"; i++)
    await sleep(50);
  assert.equal(readFileSync(join(saved, "keep.txt"), "utf8"), "replaced on purpose");
  assert.deepEqual(readdirSync(saved).sort(), ["keep.txt", "notes.txt"]);
});

test("a desktop widget's page downloads nothing on load either", async () => {
  const main = await showOnDesktop(app);
  // The test's commands go through the main window's page.
  await app.post("/window", { handle: main });
  {
    const asked = await waitForQuestion("save");
    assert.match(asked.name, /^onload-\d\.txt$/);
    assert.equal(asked.transient, true);
    await sleep(1000);
    assert.deepEqual(pageFiles(home), []);
    await answer({});
    await sleep(800);
    assert.equal(await question(), null);
    assert.deepEqual(pageFiles(home), []);
  }
});

test("a browsed web page's downloads ask too, and never replace a file unasked", async () => {
  const downloads = join(home, "Downloads");
  mkdirSync(downloads, { recursive: true });
  writeFileSync(join(downloads, "report.txt"), "the person's own report");
  // Two downloads the moment the page shows, and one over a file already there on request.
  const web = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(PAGE.replace("<h1>", '<h1 id="shown">'));
  });
  await new Promise((done) => web.listen(0, "127.0.0.1", done));
  try {
    const url = `http://127.0.0.1:${web.address().port}/export`;
    await app.run(
      "const f = document.querySelector('.browser-frame'); f.hidden = false; f.querySelector('.browser-address').value = args[0]; f.querySelector('form').requestSubmit(); return null;",
      url,
    );
    const asked = await waitForQuestion("save");
    assert.match(asked.name, /^onload-\d\.txt$/);
    assert.equal(asked.title, "Save a file from the page");
    assert.equal(asked.transient, true);
    await sleep(1000);
    assert.deepEqual(pageFiles(home), [], "the browsed page wrote a file before the person chose a place");
    await answer({});
    await sleep(800);
    assert.equal(await question(), null, "another download of the browsed page asked again");

    await app.invoke("automation_browser_script", { script: "window.download('report.txt', 'the page s');" });
    const over = await waitForQuestion("save");
    assert.equal(over.name, "report.txt");
    await answer({ path: join(downloads, "report.txt") });
    await waitForQuestion("replace");
    await answer({ replace: false });
    await waitForQuestion("save");
    await answer({});
    await sleep(800);
    assert.equal(readFileSync(join(downloads, "report.txt"), "utf8"), "the person's own report");
    assert.deepEqual(readdirSync(downloads), ["report.txt"]);
    assert.deepEqual(pageFiles(home), []);
  } finally {
    await app.run("document.querySelector('.browser-close')?.click(); return null;");
    web.closeAllConnections();
    await new Promise((done) => web.close(done));
  }
});

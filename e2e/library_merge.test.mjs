// A long library merge in the real program, started as the person starts it
// ("import_local_db", its dialog answered by the driven run's test command):
// the library's lock is held for seconds, and the window must go on drawing
// and answering meanwhile.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { startApp } from "./support/driver.mjs";

// Enough apps that the merge takes seconds on any machine that runs the
// tests; every check below is made while it is still running.
const APPS = 30000;

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

// A library file of the current schema, copied from the program's own
// fresh library and filled with apps the library does not have.
function makeMergeSource() {
  const source = join(app.home, "merge-source.sqlite");
  execFileSync("sqlite3", [join(app.home, "library.sqlite"), `VACUUM INTO '${source}'`]);
  execFileSync("sqlite3", [
    source,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${APPS})
     INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at)
     SELECT 'app number ' || i, 'app number ' || i, 'App ' || i, '<!doctype html><p>' || i || '</p>',
            1700000000 + i, 1700000000 + i, 1700000000 + i FROM n;`,
  ]);
  return source;
}

test("while a large merge runs, the window draws and get_status answers at once", async () => {
  const source = makeMergeSource();
  await app.run(
    "return window.doskelInvoke('automation_answer_dialogs', { answers: [args[0]] });",
    pathToFileURL(source).href,
  );
  // In the page: the merge starts, frames are counted while it runs, and
  // get_status is asked again and again until the merge has answered.
  await app.run(
    `const m = (window.__merge = { done: null, statusWaits: [], frames: 0, worstFrameGap: 0 });
     window.doskelCall("import_local_db", {}).then(
       (value) => (m.done = { ok: true, value }),
       (value) => (m.done = { ok: false, value }));
     let last = performance.now();
     // The first frame after the merge still counts its wait.
     const frame = (now) => {
       m.worstFrameGap = Math.max(m.worstFrameGap, now - last);
       last = now;
       if (m.done) return;
       m.frames++;
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);
     (async () => {
       while (!m.done) {
         const asked = performance.now();
         const status = await window.doskelCall("get_status", {});
         m.statusWaits.push({ ms: performance.now() - asked, storage: status.storage, during: !m.done });
         await new Promise((r) => setTimeout(r, 100));
       }
     })();
     return null;`,
  );
  await app.waitFor("return window.__merge.done !== null;", 150000);
  const m = await app.run("return window.__merge;");

  assert.equal(m.done.ok, true, JSON.stringify(m.done.value));
  assert.equal(m.done.value.apps, APPS);
  // Overlap is shown, not assumed: several answers came during the merge.
  const during = m.statusWaits.filter((wait) => wait.during).length;
  assert.ok(during >= 5, `only ${during} get_status answers came during the merge`);
  for (const wait of m.statusWaits) {
    assert.equal(wait.storage, "sqlite");
    assert.ok(wait.ms < 1000, `get_status took ${Math.round(wait.ms)} ms during the merge`);
  }
  assert.ok(m.frames >= 10, `only ${m.frames} frames were drawn during the merge`);
  assert.ok(m.worstFrameGap < 1000, `the window drew nothing for ${Math.round(m.worstFrameGap)} ms`);
});

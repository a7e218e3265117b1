// Pages as they leave the system, in the real WebKit engine: the static
// form runs nothing, the self-contained form needs no network.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { startApp } from "./support/driver.mjs";

// The script CDNs the build was configured with, which an exported page must not need.
const cdns = (() => {
  const cache = readFileSync(
    join(dirname(resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel")), "..", "CMakeCache.txt"),
    "utf8",
  );
  return ["CDN_A", "CDN_B", "CDN_C", "CDN_D"].map((n) => cache.match(new RegExp(`^DOSKEL_${n}:STRING=(.*)$`, "m"))[1]);
})();

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const exported = async (html, still) => {
  const answer = await app.invoke("automation_export_page", { html, static: still });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
};

// Loads a document into a frame of the main window, whose scripts run, and
// answers what `probe` (run in the main window with the frame's document as
// `doc`) finds.
const inFrame = (html, probe) =>
  app.run(
    `const f = document.createElement("iframe");
     f.srcdoc = args[0];
     document.body.appendChild(f);
     await new Promise((r) => (f.onload = r));
     const doc = f.contentDocument, win = f.contentWindow;
     try { return await (async () => { ${probe} })(); } finally { f.remove(); }`,
    html,
  );

test("a static page keeps its scripts and handlers in the markup and runs none of them", async () => {
  const page = `<!-- <head> --><script>document.documentElement.dataset.ran = "script"</script>
    <button onclick="document.documentElement.dataset.ran = 'click'">b</button><p id=t>kept</p>`;
  const probe = `doc.querySelector("button").click();
    return { ran: doc.documentElement.dataset.ran ?? null, text: doc.getElementById("t").textContent,
             scripts: doc.scripts.length, onclick: doc.querySelector("button").getAttribute("onclick") !== null };`;
  // The same markup without the static head runs: scripts are on in this view.
  assert.deepEqual(await inFrame(page, probe), { ran: "click", text: "kept", scripts: 1, onclick: true });
  assert.deepEqual(await inFrame(await exported(page, true), probe), {
    ran: null,
    text: "kept",
    scripts: 1,
    onclick: true,
  });
});

test("an exported synthesiser page loads its synthesiser from inside itself", async () => {
  const page = await exported(`<p>plays</p><script>/* qemo.synth */</script>`, false);
  for (const cdn of cdns) assert.equal(page.includes(cdn), false, cdn);
  const seen = await inFrame(
    page,
    `const font = win.__qemoSoundfont;
     const lib = await import(font.module);
     const worklet = await (await fetch(font.worklet)).text();
     const bytes = await (await fetch(font.url)).arrayBuffer();
     return { module: font.module.slice(0, 5), exports: Object.keys(lib).includes("WorkletSynthesizer"),
              worklet: font.worklet.slice(0, 5), workletSize: worklet.length > 1000, font: bytes.byteLength };`,
  );
  assert.deepEqual(seen, { module: "blob:", exports: true, worklet: "blob:", workletSize: true, font: 15432 });
});

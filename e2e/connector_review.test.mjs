// The review of loaded connectors in the real window, light and dark: the
// data directory's "connectors" holds an MCP server (npm's reference
// server, run by node), a plug-in for a small HTTP server on 127.0.0.1 and a
// broken manifest. "/connectors" shows both reviews and the problem; Approve
// turns the server on; a page's call of its echo tool shows the approval
// card with the tool's title and the command line, Allow once (reached
// with Tab, as a page's card starts on Deny) lets it run,
// and the page gets the server's answer; Rescan keeps the same server
// process.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const TAB = "\uE004";
const SERVER = join(process.cwd(), "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");

const PAGE = `<!doctype html><html><body><p>notes</p><script>
  window.tried = (work) => work.then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: String(error && error.message || error) }));
</script></body></html>`;

// The process ids of the reference server's processes below `root`.
function serverPids(root) {
  const parents = new Map();
  const lines = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
      lines.set(Number(name), readFileSync(`/proc/${name}/cmdline`, "utf8"));
    } catch {}
  }
  const below = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at) ?? 0) if (at === root) return true;
    return false;
  };
  return [...lines]
    .filter(([pid, line]) => line.includes(SERVER) && below(pid))
    .map(([pid]) => pid)
    .sort();
}

for (const scheme of ["light", "dark"]) {
  describe(`the review of loaded connectors (${scheme})`, () => {
    let app;
    let home;
    let notes;
    before(async () => {
      notes = createServer((request, response) => {
        response.setHeader("content-type", "application/json");
        response.end(JSON.stringify({ notes: ["milk"] }));
      });
      await new Promise((done) => notes.listen(0, "127.0.0.1", done));
      home = mkdtempSync(join(tmpdir(), "doskel-e2e-connector-review-"));
      const put = (sub, name, text) => {
        mkdirSync(join(home, "connectors", sub), { recursive: true });
        writeFileSync(join(home, "connectors", sub, name), text);
      };
      put(
        "everything",
        "mcp.toml",
        `id = "everything"\nname = "Everything"\ndescription = "The reference MCP server."\nversion = "2025.1"\n` +
          `publisher = "Model Context Protocol"\ncommand = "node"\nargs = [${JSON.stringify(SERVER)}, "stdio"]\n`,
      );
      put(
        "notes",
        "connector.toml",
        `id = "notes"\nname = "Notes"\ndescription = "Notes from a server on this computer."\nversion = "1.0"\n` +
          `publisher = "Doskel tests"\nguide = "Find the person's notes."\nallowed_hosts = ["127.0.0.1"]\n\n` +
          `[[tools]]\nname = "find"\ntitle = "Find notes"\ndescription = "Finds notes."\n[tools.http]\n` +
          `url = "http://127.0.0.1:${notes.address().port}/notes"\n`,
      );
      put("broken", "connector.toml", "id = \n");
      app = await startApp({ scheme, home });
    });
    after(async () => {
      await app?.close();
      await new Promise((done) => (notes ? notes.close(done) : done()));
      rmSync(home, { recursive: true, force: true });
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const keys = (...values) =>
      app.post("/actions", {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: values.flatMap((value) => [
              { type: "keyDown", value },
              { type: "keyUp", value },
            ]),
          },
        ],
      });
    const text = (css) => app.run("return document.querySelector(args[0])?.textContent ?? null;", css);
    const settle = () =>
      app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
    const shot = async (name) => {
      await settle();
      await app.screenshot(join(screenshotDir, `connector-review-${name}-${scheme}.png`));
    };
    const openCard = async () => {
      await type("textarea[name=line]", "/connectors" + ENTER);
      await app.waitFor("return document.querySelectorAll('.connectors-card .connector-review-item').length === 2;");
    };
    const EVERYTHING = ".connector-review-item[data-review=everything]";
    const NOTES = ".connector-review-item[data-review=notes]";
    const inPage = async (body) => {
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-1-5" }) });
      try {
        return await app.run(body);
      } finally {
        await app.post("/frame", { id: null });
      }
    };

    test("reviewed, approved, called from a page and kept running across a rescan", async () => {
      await openCard();
      await app.waitFor("return document.querySelectorAll('.connector-problem').length === 1;");
      assert.equal(await text(".connector-problem-path"), join(home, "connectors", "broken", "connector.toml"));
      assert.match(await text(".connector-problem-error"), /^connector\.toml: /);

      assert.equal(await text(`${EVERYTHING} .connector-review-command`), `node ${SERVER} stdio`);
      assert.match(await text(`${EVERYTHING} .connector-review-hash`), /^[0-9a-f]{64}$/);
      assert.equal(
        await text(`${EVERYTHING} .connector-review-path`),
        join(home, "connectors", "everything", "mcp.toml"),
      );
      assert.equal(await text(`${EVERYTHING} .connector-review-guide`), "The reference MCP server. (an MCP server).");
      assert.equal(await text(`${EVERYTHING} .connector-review-status`), "Not approved");
      assert.match(
        await text(`${EVERYTHING} .connector-review-warning`),
        /runs as a program on this computer with your rights/,
      );
      assert.match(await text(`${NOTES} .connector-review-facts`), /Hosts127\.0\.0\.1/);
      assert.equal(
        await app.run("return !!document.querySelector(args[0]);", `${NOTES} .connector-review-warning`),
        false,
      );
      await app.run("document.querySelector(args[0]).scrollIntoView(); return null;", ".connector-review");
      await shot("review");

      const hash = await text(`${EVERYTHING} .connector-review-hash`);
      assert.equal(
        await app.run("return document.querySelector(args[0]).dataset.hash;", `${EVERYTHING} button[name=approve]`),
        hash,
      );
      await click(`${EVERYTHING} button[name=approve]`);
      await app.waitFor(
        `return document.querySelector(${JSON.stringify(EVERYTHING + " .connector-review-status")})?.textContent === "Approved";`,
      );
      await app.waitFor(
        `return [...document.querySelectorAll(".connector-panel[data-connector=everything] .connector-badge")].every((b) => b.classList.contains("is-on"));`,
      );
      await click(".connectors-card .card-close");
      await app.waitFor("return !document.querySelector('.connectors-card');");

      // A page of the task calls the server's echo tool.
      const id = (await app.invoke("automation_register_page", { owner: 1, html: PAGE })).value;
      await app.run(
        `window.doskelHostFrame(args[0]);
         const frame = document.getElementById("frame-1-5");
         await new Promise((r) => (frame.onload = r));`,
        { task: 1, window: 5, id, title: "Notes", app: 0 },
      );
      await inPage(`window.echo = tried(doskel.connector("everything", "echo", { message: "hi" })); return null;`);
      await app.waitFor("return !!document.querySelector('.approval-card');");
      const shown = await app.run(
        "window.cardSeen = performance.now(); return document.querySelector('.approval-card').textContent;",
      );
      assert.match(shown, /Echo Tool/);
      assert.ok(shown.includes(`via the Everything program: node ${SERVER} stdio`), shown);
      await shot("approval");
      // Keys pressed in the card's first moments do nothing.
      await app.waitFor("return performance.now() - window.cardSeen > 1000;");
      // A page's card starts on Deny: the person moves to Allow once first.
      assert.equal(await app.run("return document.activeElement?.textContent;"), "Deny");
      for (let i = 0; i < 4 && (await app.run("return document.activeElement?.textContent;")) !== "Allow once"; i++)
        await keys(TAB);
      assert.equal(await app.run("return document.activeElement?.textContent;"), "Allow once");
      await keys(ENTER);
      await app.waitFor("return !document.querySelector('.approval-card');");
      await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-1-5" }) });
      try {
        await app.waitFor("return window.echo && true;");
        assert.deepEqual(await app.run("return await window.echo;"), { ok: true, value: "Echo: hi" });
      } finally {
        await app.post("/frame", { id: null });
      }

      const running = serverPids(app.driverPid);
      assert.equal(running.length, 1, JSON.stringify(running));
      // The Tools menu opens the card too.
      await click(".menu[data-menu=tools] .menu-title");
      await app.waitFor(
        "return !!document.querySelector('.menu[data-menu=tools] .menu-popup [data-item=connectors]');",
      );
      await click(".menu[data-menu=tools] .menu-popup [data-item=connectors]");
      await app.waitFor("return document.querySelectorAll('.connectors-card .connector-review-item').length === 2;");
      await click(".connector-review button[name=rescan]");
      await app.waitFor(
        "return document.querySelector('.connector-review .connector-note')?.textContent === 'The connector folders were scanned again.';",
      );
      assert.equal(await text(`${EVERYTHING} .connector-review-status`), "Approved");
      assert.deepEqual(serverPids(app.driverPid), running);
      await click(".connectors-card .card-close");
    });
  });
}

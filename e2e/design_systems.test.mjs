// The design-systems card and the design-system question in the real window.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let app;
let home;

// The question asks only a person who already has an app, so the program
// starts on a library that holds one: made by a first run, then copied.
before(async () => {
  const first = await startApp();
  const library = join(first.home, "library.sqlite");
  execFileSync("sqlite3", [
    library,
    "INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) VALUES ('a clock', 'a clock', 'Clock', '<p>', 1, 1, 1)",
  ]);
  home = mkdtempSync(join(tmpdir(), "doskel-e2e-ds-"));
  execFileSync("sqlite3", [library, `.backup ${join(home, "library.sqlite")}`]);
  await first.close();
  // Without the coach: its row, offered under the box a moment after the
  // request comes back, would move the question while Skip is clicked.
  app = await startApp({ home, config: "coach = false\n" });
});
after(async () => {
  await app?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
const type = async (css, text) => {
  const id = await find(css);
  await app.post(`/element/${id}/clear`);
  await app.post(`/element/${id}/value`, { text });
};
const choice = () => app.run("return window.doskelCall('get_design_system_choice', {});");

test("the question waits for a request, offers eight design systems, and Skip it keeps it away", async () => {
  // Nothing asked yet: no question over the empty window.
  await new Promise((done) => setTimeout(done, 1000));
  assert.equal(await app.run("return document.querySelector('.ds-question');"), null);
  await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "a clock\uE007" });
  await app.waitFor("return !!document.querySelector('.ds-question');", 15000);
  const picks = await app.run(
    "return [...document.querySelectorAll('.ds-question .ds-pick')].map((b) => b.textContent);",
  );
  assert.equal(picks.length, 10);
  assert.equal(picks[0], "Studio White");
  assert.deepEqual(picks.slice(8), ["More…", "Skip it"]);
  assert.equal(
    await app.run("return document.querySelector('.ds-question .ds-pick').title;"),
    "Restrained, product-first: vast white space, near-black type, one blue for actions.",
  );
  // The failed turn puts the request back in the box under the question;
  // Skip is clicked once that has happened.
  await app.waitFor(
    `const turn = document.querySelector('.conversation-turn');
     return !!turn && !turn.classList.contains('turn-running');`,
    15000,
  );
  await app.screenshot(join(screenshotDir, "design-question.png"));

  await click(".ds-question button[name=skip]");
  await app.waitFor("return !document.querySelector('.ds-question');");
  assert.deepEqual(await choice(), { selected: null, skipped: true });
});

test("the card saves a colour line and reads it back, and refuses one that does not read", async () => {
  await click(".menu[data-menu=tools] .menu-title");
  await click(".menu-popup [data-item=design_systems]");
  await app.waitFor("return document.querySelectorAll('.design-card .ds-entry').length === 23;");
  await click(".design-card button[name=own]");
  await click(".design-card button[name=new]");
  await type(".design-card input[name=name]", "Paper");
  await type(".design-card textarea[name=colors]", "Ink: #1a1a1a — body text");
  await type(".design-card textarea[name=fonts]", "Body: Inter, Helvetica Neue, sans-serif — running text");
  await click(".design-card button[name=save]");
  await app.waitFor("return !!document.querySelector('.design-card .ds-entry[data-id=ds-paper]');");

  await click(".design-card .ds-entry[data-id=ds-paper]");
  await app.waitFor("return !!document.querySelector('.design-card textarea[name=colors]');");
  assert.equal(
    await app.run("return document.querySelector('.design-card textarea[name=colors]').value;"),
    "Ink: #1a1a1a — body text",
  );
  assert.equal(
    await app.run("return document.querySelector('.design-card textarea[name=fonts]').value;"),
    "Body: Inter, Helvetica Neue, sans-serif — running text",
  );
  const saved = (await app.run("return window.doskelCall('get_design_systems', {});"))[0];
  assert.deepEqual(saved.colors, [{ name: "Ink", value: "#1a1a1a", use: "body text" }]);

  await type(".design-card textarea[name=colors]", "Ink #1a1a1a");
  await click(".design-card button[name=save]");
  await app.waitFor("return !!document.querySelector('.design-card [role=alert]');");
  assert.equal(
    await app.run("return document.querySelector('.design-card [role=alert]').textContent;"),
    "This color line does not read as name: #hex — use: Ink #1a1a1a",
  );
  assert.deepEqual((await app.run("return window.doskelCall('get_design_systems', {});"))[0].colors, saved.colors);

  // Used for new apps from the card.
  await type(".design-card textarea[name=colors]", "Ink: #1a1a1a — body text");
  await click(".design-card button[name=use]");
  await app.waitFor("return document.querySelector('.design-card button[name=use]')?.textContent === 'Stop using';");
  assert.equal((await choice()).selected, "ds-paper");
});

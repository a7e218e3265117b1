// The SQLite connector in the real window: its panel on /connectors, saved
// with a database file of the person's databases folder, tests the file
// ("Opened <path> (<n> tables)."), and a page of the task reads a row
// through doskel.connector without a card.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const PANEL = ".connector-panel[data-connector=sqlite]";
const PAGE = `<!doctype html><html><body><p>shop</p></body></html>`;

describe("the SQLite connector", () => {
  let app;
  before(async () => {
    app = await startApp({});
  });
  after(async () => {
    await app?.close();
  });

  const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
  const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
  const click = async (css) => app.post(`/element/${await find(css)}/click`);
  const note = () => app.run(`return document.querySelector(args[0])?.textContent ?? "";`, `${PANEL} .connector-note`);

  test("saved and tested on the card, read from a page", async () => {
    // An empty file is an empty SQLite database.
    const folder = join(app.home, "databases");
    mkdirSync(folder, { recursive: true });
    const file = join(folder, "shop.sqlite");
    writeFileSync(file, "");

    await type("textarea[name=line]", "/connectors" + ENTER);
    await app.waitFor(`return !!document.querySelector(${JSON.stringify(PANEL)});`);
    await app.run(
      `const panel = document.querySelector(args[0]);
       panel.open = true;
       const input = panel.querySelector("input[name=paths]");
       input.value = args[1];
       input.dispatchEvent(new Event("input", { bubbles: true }));
       return null;`,
      PANEL,
      file,
    );
    await click(`${PANEL} button[name=save]`);
    await app.waitFor(
      `return document.querySelector(${JSON.stringify(PANEL + " .connector-note")})?.textContent === "Saved.";`,
    );
    await click(`${PANEL} button[name=test]`);
    await app.waitFor(
      `return document.querySelector(${JSON.stringify(PANEL + " .connector-note")})?.textContent.startsWith("Opened");`,
    );
    assert.equal(await note(), `Opened ${file} (0 tables).`);
    await click(".connectors-card .card-close");
    await app.waitFor("return !document.querySelector('.connectors-card');");

    const id = (await app.invoke("automation_register_page", { owner: 1, html: PAGE })).value;
    await app.run(
      `window.doskelHostFrame(args[0]);
       const frame = document.getElementById("frame-1-5");
       await new Promise((r) => (frame.onload = r));`,
      { task: 1, window: 5, id, title: "Shop", app: 0 },
    );
    await app.post("/frame", { id: await app.post("/element", { using: "css selector", value: "#frame-1-5" }) });
    let answer;
    try {
      answer = await app.run(`return await doskel.connector("sqlite", "query", { sql: "SELECT 1 AS a" });`);
    } finally {
      await app.post("/frame", { id: null });
    }
    assert.deepEqual(answer.rows, [{ a: 1 }]);
    assert.deepEqual(answer.columns, ["a"]);
    assert.equal(await app.run("return !!document.querySelector('.approval-card');"), false);
  });
});

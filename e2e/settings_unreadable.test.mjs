// Settings that cannot be read are put aside and the defaults apply; the
// person hears of it in the window, with the name of the file that keeps
// what they had.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./support/driver.mjs";

let app;
before(async () => {
  app = await startApp({ config: 'effort = "low"\nwindow_columns = -1\n' });
});
after(async () => {
  await app?.close();
});

test("an unreadable settings file is named in the window", async () => {
  const aside = readdirSync(app.home).find((name) => name.startsWith("config.toml.unreadable-"));
  assert.ok(aside, "the settings were not put aside");
  await app.waitFor("return !!document.querySelector('.notice-line');");
  assert.equal(
    await app.run("return document.querySelector('.notice-line span').textContent;"),
    `Your settings could not be read, so the defaults apply; the old file was kept as ${join(app.home, aside)}.`,
  );
});

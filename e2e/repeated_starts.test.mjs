// Twenty starts of the real program, each in a fresh data directory: the
// main page's early calls (the theme pushed to the desktop widgets and the
// status bar among them) wait for the session token, so none is refused as
// "unauthorized", however the start's steps interleave.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

test("no call of the main page is refused as unauthorized in twenty starts", async () => {
  const refusals = [];
  for (let start = 0; start < 20; start++) {
    const app = await startApp();
    try {
      // The calls made while the page loads have had their answers once a
      // call made after them has had its own.
      await app.run("return window.doskelCall('get_status', {}).catch(() => null);");
      await app.run("await new Promise((r) => setTimeout(r, 200)); return null;");
      const refused = await app.run(
        "return (window.doskelRefusedCalls ?? []).filter((c) => c.value === 'unauthorized').map((c) => c.name);",
      );
      refusals.push(...refused.map((name) => `start ${start + 1}: ${name}`));
      assert.ok(Array.isArray(await app.run("return window.doskelRefusedCalls;")));
    } finally {
      await app.close();
    }
  }
  assert.deepEqual(refusals, []);
});

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

test("the bundle lists every page in its resource manifest", () => {
  const out = mkdtempSync(join(tmpdir(), "doskel-fe-"));
  execFileSync("node", ["frontend/build.mjs", out]);
  const xml = readFileSync(join(out, "frontend.gresource.xml"), "utf8");
  assert.match(xml, /<file>index\.html<\/file>/);
  assert.match(xml, /<file>main\.js<\/file>/);
});

// The main page in jsdom, with a stand-in for the shell's bridge script that
// answers over window.postMessage as the real one does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { JSDOM } from "jsdom";

const out = mkdtempSync(join(tmpdir(), "doskel-page-"));
execFileSync("node", ["frontend/build.mjs", out]);
const html = readFileSync(join(out, "index.html"), "utf8").replace('<script type="module" src="main.js"></script>', "");
const bundle = readFileSync(join(out, "main.js"), "utf8");

// Loads the page; `answer(name, args)` gives the bridge's {ok, value}.
function loadPage({ automation, answer }) {
  const dom = new JSDOM(html, { url: "https://localhost/index.html", runScripts: "outside-only" });
  const { window } = dom;
  const calls = [];
  window.addEventListener("message", (event) => {
    const m = event.data;
    if (m?.doskel !== "call") return;
    calls.push(m);
    const { ok, value } = answer(m.name, m.args);
    // jsdom's postMessage names no source or origin; the engine's does.
    const data = { doskel: "reply", id: m.id, ok, value };
    setTimeout(() =>
      window.dispatchEvent(
        new window.MessageEvent("message", { data, source: window, origin: window.location.origin }),
      ),
    );
  });
  if (automation) window.__doskelAutomation = true;
  window.eval(bundle);
  return { window, calls };
}

const settle = (ms = 50) => new Promise((r) => setTimeout(r, ms));
// Waits until `condition` holds (a loaded machine may take a while to draw).
async function until(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${condition}`);
    await settle(10);
  }
}

test("the page asks for the token once and shows only the restart message when refused", async () => {
  const { window, calls } = loadPage({
    automation: false,
    answer: () => ({ ok: false, value: "token already issued" }),
  });
  await until(() => window.document.getElementById("root").textContent !== "");
  await settle();
  assert.deepEqual(
    calls.map((c) => c.name),
    ["get_session_token"],
  );
  assert.equal(
    window.document.getElementById("root").textContent,
    "Doskel could not start its session. Please restart the application.",
  );
  assert.equal(window.doskelInvoke, undefined);
  assert.equal(window.doskelCall, undefined);
});

test("test hooks exist only when the shell asks for them", async () => {
  const { window, calls } = loadPage({
    automation: true,
    answer: (name, args) =>
      name === "get_session_token" ? { ok: true, value: "f".repeat(32) } : { ok: true, value: args },
  });
  await until(() => window.document.querySelector("#root h1"));
  await settle();
  assert.equal(window.document.querySelector("#root h1").textContent, "Doskel");
  assert.deepEqual(await window.doskelInvoke("x", [1]), [1]);
  assert.deepEqual({ ...(await window.doskelCall("y", { a: 1 })) }, { a: 1, token: "f".repeat(32) });
  // Besides the update check, the status, the back end's notes, what the
  // design-system question reads at start, the message box's earlier
  // requests, the apps gone for good whose storage is cleared, the tasks
  // a page loaded anew draws again, and whether the app on screen is public
  // and rated (the share button and the rating bar).
  const atStart = [
    "take_notices",
    "shown_tasks",
    "check_update",
    "can_install_update",
    "get_status",
    "get_settings",
    "get_design_system_choice",
    "get_design_systems",
    "get_suggest_data",
    "take_gone_apps",
    "current_app_public",
    "current_app_rating",
  ];
  assert.equal(calls.filter((c) => !atStart.includes(c.name)).length, 3);
});

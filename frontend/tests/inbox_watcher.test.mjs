// The inbox watcher in jsdom over a scripted back end: what is new goes to
// the desktop's notification, and shows in the window only when the desktop
// did not show it; what was told is not told again; a failed list changes
// nothing; signing out hides the count and stops asking.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, until } from "./support/dom.mjs";

const entry = `
  import { startInboxWatch, inboxCount, checkInboxNow } from "./frontend/src/cards/inbox/inbox_watch";
  import { applyStatus } from "./frontend/src/lib/status";
  import { commandsOver } from "./frontend/src/lib/api";
  window.watch = { startInboxWatch, inboxCount, checkInboxNow, applyStatus, commandsOver };
`;
const bundle = await bundleForPage(entry);

const signedIn = {
  storage: "api",
  offline: false,
  api_url: "http://127.0.0.1:9",
  auth: { signed_in: true, user: { id: "u-bo" } },
  inbox_check_minutes: 3,
};
const app = (id, title) => ({
  id,
  from_name: "Ana",
  from_email: "ana@example.org",
  title,
  prompt: "",
  note: "",
  sent_at: 1,
  thumb: null,
});

// A page whose back end answers from `state`, which the test changes between
// checks; `notified` holds what reached `notify_inbox`.
async function page(state) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const notified = [];
  const asked = [];
  const commands = window.watch.commandsOver(async (name, args) => {
    asked.push(name);
    if (name === "inbox_list") {
      assert.equal(args.pictures, false);
      if (state.listFails) throw new Error("could not reach the API server");
      return state.apps;
    }
    if (name === "group_call") return { invitations: [], requests: [] };
    if (name === "notify_inbox") {
      notified.push(JSON.parse(JSON.stringify(args)));
      if (state.desktop === "fails") throw new Error("no notification service");
      return state.desktop;
    }
    throw new Error(`unexpected ${name}`);
  });
  window.watch.applyStatus(signedIn);
  window.watch.startInboxWatch(commands);
  await settle();
  const toasts = () => [...window.document.querySelectorAll(".toast")].map((e) => e.textContent);
  const told = () => JSON.parse(window.localStorage.getItem("inbox.told") ?? "null");
  return { window, notified, asked, toasts, told };
}

test("news reach the desktop when it can show them, else the window", async () => {
  const state = { apps: [app(1, "Plant log")], desktop: true };
  const p = await page(state);
  try {
    await until(() => p.notified.length === 1);
    assert.deepEqual(p.notified[0], {
      title: "Inbox",
      body: "Ana sent you “Plant log”. Open it from Share › View Inbox.",
    });
    assert.deepEqual(p.toasts(), []);
    assert.equal(p.window.watch.inboxCount(), 1);
    assert.deepEqual(p.told(), ["1"]);

    // Nothing new: nobody is told again.
    await p.window.watch.checkInboxNow();
    assert.equal(p.notified.length, 1);

    // The window is in front (the desktop answers false), or the desktop
    // cannot show it: the window says it.
    for (const [desktop, id, title] of [
      [false, 2, "Seed planner"],
      ["fails", 3, "Recipe box"],
    ]) {
      state.desktop = desktop;
      state.apps = [...state.apps, app(id, title)];
      await p.window.watch.checkInboxNow();
      assert.deepEqual(p.toasts(), [`Ana sent you “${title}”. Open it from Share › View Inbox.`], String(desktop));
    }
    assert.equal(p.window.watch.inboxCount(), 3);

    // A list that fails leaves the count and the record as they were.
    state.listFails = true;
    await p.window.watch.checkInboxNow();
    assert.equal(p.window.watch.inboxCount(), 3);
    assert.deepEqual(p.told(), ["1", "2", "3"]);

    // What left the inbox is forgotten; signing out hides the count.
    state.listFails = false;
    state.apps = [app(3, "Recipe box")];
    await p.window.watch.checkInboxNow();
    assert.deepEqual(p.told(), ["3"]);
    assert.equal(p.window.watch.inboxCount(), 1);
    p.window.watch.applyStatus({ ...signedIn, auth: { signed_in: false, user: null } });
    await settle();
    assert.equal(p.window.watch.inboxCount(), 0);
    const before = p.asked.length;
    await p.window.watch.checkInboxNow();
    assert.equal(p.asked.length, before);
  } finally {
    p.window.close();
  }
});

test("several new things at once are told as their count", async () => {
  const p = await page({ apps: [app(1, "Plant log"), app(2, "Seed planner")], desktop: true });
  try {
    await until(() => p.notified.length === 1);
    assert.equal(p.notified[0].body, "2 things waiting in your inbox");
  } finally {
    p.window.close();
  }
});

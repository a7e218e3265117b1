// The e-mail card's mailto address and address checks, the inbox watcher's
// keys, count and message, the groups requests' paths, and when Send to…
// offers to share the app's data too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const load = async (entry) => {
  const source = (await build({ entryPoints: [entry], bundle: true, format: "esm", write: false })).outputFiles[0].text;
  return import("data:text/javascript," + encodeURIComponent(source));
};
const { looksLikeAddress, mailtoAddress, splitAddresses } = await load("frontend/src/cards/inbox/addresses.ts");
const watch = await load("frontend/src/cards/inbox/inbox_watch.ts");
const { groupPaths } = await load("frontend/src/cards/groups/group_paths.ts");

test("the mailto address joins the recipients and encodes subject and body with CR LF", () => {
  assert.equal(
    mailtoAddress("a@x.org; b@y.org", "Plant log", "Hi,\nhere it is & more"),
    "mailto:a@x.org,b@y.org?subject=Plant%20log&body=Hi%2C%0D%0Ahere%20it%20is%20%26%20more",
  );
  // Only the first at sign comes back; the rest of an address stays encoded.
  assert.equal(mailtoAddress("a+b@x.org", "", ""), "mailto:a%2Bb@x.org?subject=&body=");
  assert.equal(mailtoAddress("  ", "S", "a\r\nb\rc"), "mailto:?subject=S&body=a%0D%0Ab%0D%0Ac");
  assert.deepEqual(splitAddresses(" a@x.org,,b@y.org ;\tc@z.org "), ["a@x.org", "b@y.org", "c@z.org"]);
});

test("an address to send to has one at sign, a dot after it and no spaces", () => {
  const cases = [
    ["ana@example.org", true],
    ["  ana@example.org  ", true],
    ["ana@example", false],
    ["ana@.org", false],
    ["ana@example.", false],
    ["@example.org", false],
    ["a@b@example.org", false],
    ["ana @example.org", false],
    [`${"a".repeat(190)}@example.org`, false],
  ];
  for (const [text, ok] of cases) assert.equal(looksLikeAddress(text), ok, text);
});

test("the watcher keys apps, invitations and requests apart and tells only what is new", () => {
  const app = (id, title) => ({
    id,
    from_name: "Ana",
    from_email: "ana@x.org",
    title,
    prompt: "",
    note: "",
    sent_at: 1,
    thumb: null,
  });
  const invitation = { id: 7, group_name: "Choir", from_name: "", from_email: "bo@x.org", sent_at: 1 };
  const things = watch.waitingThings([app(7, "Plant log")], {
    invitations: [invitation],
    requests: [{ ...invitation, id: 3 }],
  });
  assert.deepEqual(
    things.map((t) => t.key),
    ["7", "gi7", "gr3"],
  );
  assert.equal(watch.newsOf(things, new Set(["7", "gi7", "gr3"])), null);
  assert.equal(
    watch.newsOf(things, new Set(["gi7", "gr3"])),
    "Ana sent you “Plant log”. Open it from Share › View Inbox.",
  );
  assert.equal(watch.newsOf(things, new Set(["7", "gr3"])), "bo@x.org invited you to the group “Choir”.");
  assert.equal(watch.newsOf(things, new Set()), "3 things waiting in your inbox");
  assert.deepEqual(watch.readWaiting(null), { invitations: [], requests: [] });
  assert.deepEqual(watch.readWaiting({ invitations: "x" }), { invitations: [], requests: [] });
});

test("the count dot, the minutes between checks and when an inbox exists", () => {
  assert.deepEqual([0, 1, 99, 100, 2500].map(watch.countLabel), ["", "1", "99", "99+", "99+"]);
  assert.deepEqual(
    [undefined, null, 1, 3, 45.4, 1440, 99999, NaN].map(watch.checkMinutes),
    [10, 10, 3, 3, 45, 1440, 1440, 10],
  );
  const status = (over) => ({
    storage: "api",
    offline: false,
    api_url: "http://s",
    auth: { signed_in: true, user: { id: "u1" } },
    ...over,
  });
  assert.equal(watch.inboxIdentity(status({})), "http://s\nu1");
  assert.equal(watch.inboxIdentity(status({ storage: "local" })), null);
  assert.equal(watch.inboxIdentity(status({ offline: true })), null);
  assert.equal(watch.inboxIdentity(status({ auth: { signed_in: false, user: null } })), null);
  assert.equal(watch.inboxIdentity(null), null);
});

test("ids in groups paths are encoded, so none can leave its place", () => {
  assert.equal(groupPaths.app("a/../b", "o?x", 5), "/v1/groups/a%2F..%2Fb/apps/o%3Fx/5");
  assert.equal(groupPaths.invitation("#1"), "/v1/groups/invitations/%231");
  assert.equal(groupPaths.leave("g 1"), "/v1/groups/g%201/members/me");
});

test("Send to… offers to share an app's data only for an app that keeps some in a space of the account's own", async () => {
  const { shareableApp } = await load("frontend/src/cards/inbox/share_data.ts");
  const collections = { board: { write: "visitors", read: "public", perVisitor: 10, max: 500 } };
  const cases = [
    ["declares nothing", { shared: null, space: null }, false],
    ["a faulty declaration", { shared: { error: "bad" }, space: null }, false],
    ["no space yet", { shared: { collections }, space: null }, true],
    ["its own space", { shared: { collections }, space: "ME/u1" }, true],
    ["another account's space", { shared: { collections }, space: "OTHER/u1" }, false],
    ["a key that only begins like its own", { shared: { collections }, space: "MEX/u1" }, false],
  ];
  for (const [name, info, offered] of cases) {
    const commands = { gun_current_app: async () => ({ uid: "u1", title: "Board", ...info }) };
    const got = await shareableApp(commands, 1, async () => "ME");
    assert.deepEqual(got, offered ? { uid: "u1", collections } : null, name);
  }
  const failing = { gun_current_app: async () => Promise.reject("Open or build an app first.") };
  assert.equal(await shareableApp(failing, 1, async () => "ME"), null);
});

// Two accounts of the account double's program, each in a program of its
// own kept on that server: Ana sends an app to Bo's inbox, whose watcher
// counts it on the Share menu and tells him; Bo accepts and opens it, and a
// Decline needs its second click while the first still holds. Ana makes a
// group inviting Bo and shares an app in it; Bo joins from the invitations
// screen and opens the app from the group's gallery. With the library on
// this computer the inbox and the groups say they need a server. Screenshots
// of the send cards, the Inbox card and a group's screen, light and dark.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const WINDOW_0 = '.pane[data-window="0"]';
const ANA = "e2e-ana";
const BO = "e2e-bo";
const doubleBinary = resolve(
  dirname(resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel")),
  "..",
  "testing",
  "account-double",
);

const running = [];
after(async () => {
  for (const stop of running.reverse()) await stop();
});

async function startDouble() {
  const folder = mkdtempSync(join(tmpdir(), "doskel-groups-"));
  const portFile = join(folder, "port");
  const server = spawn(
    doubleBinary,
    [
      "--port-file",
      portFile,
      "--account",
      `${ANA}=u-ana,ana@example.org,Ana,user`,
      "--account",
      `${BO}=u-bo,bo@example.org,Bo,user`,
    ],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  const ended = new Promise((done) => server.once("exit", done));
  while (!existsSync(portFile)) {
    const gone = await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(() => r(false), 50))]);
    assert.equal(gone, false, "the account double ended before it listened");
  }
  const base = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  running.push(async () => {
    server.kill("SIGTERM");
    rmSync(folder, { recursive: true, force: true });
  });
  // The double's own wire, as the account `token` speaks it.
  const call = async (token, method, path, body) => {
    const answer = await fetch(`${base}${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    return { status: answer.status, json: text ? JSON.parse(text) : null };
  };
  const rpc = async (token, method, args) => (await call(token, "POST", `/v1/rpc/${method}`, args)).json.ok;
  return { base, call, rpc };
}

async function signedIn(server, token, scheme) {
  const app = await startApp({
    args: ["--host-api"],
    hostLocal: false,
    scheme,
    // Each its own display, so each window has the focus there.
    ownDisplay: true,
    config: `[storage]\napi_url = "${server.base}"\n`,
    env: { BRISEL_API_TOKEN: token },
  });
  running.push(() => app.close());
  return app;
}

// The page helpers of one program's window.
function page(app) {
  const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
  const click = async (css) => {
    await app.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`);
    await app.post(`/element/${await find(css)}/click`);
  };
  // Typed as keys; done once the field holds all of them.
  const type = async (css, text) => {
    const before = await app.run(`return document.querySelector(${JSON.stringify(css)}).value;`);
    await app.post(`/element/${await find(css)}/value`, { text });
    await app.waitFor(
      `return document.querySelector(${JSON.stringify(css)}).value === ${JSON.stringify(before + text)};`,
    );
  };
  // A screenshot without the passing toast, which only says what just happened.
  const shot = async (name) => {
    await app.run("document.getElementById('toast-host')?.replaceChildren();");
    // The card's opening animation done and drawn.
    await app.waitFor("return document.getAnimations().every((a) => a.playState !== 'running');");
    await app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
    await app.screenshot(join(screenshotDir, name));
  };
  const menu = async (name, item) => {
    await click(`.menu[data-menu=${name}] .menu-title`);
    await click(`.menu-popup [data-item=${item}]`);
  };
  const text = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
  const waitText = (css, want) =>
    app.waitFor(`return document.querySelector(${JSON.stringify(css)})?.textContent === ${JSON.stringify(want)};`);
  const openApp = async (id, title) => {
    await app.run(`return window.doskelCall('open_from_cache', { task: 1, id: ${id} });`);
    await waitText(`.task-stage[data-task="1"] ${WINDOW_0} .window-title`, title);
  };
  // The card's focus is where the person types.
  const focusedName = () => app.run("return document.activeElement?.getAttribute('name') ?? null;");
  return { click, type, menu, text, waitText, openApp, focusedName, shot };
}

for (const scheme of ["light", "dark"]) {
  test(`an app travels from one account's inbox to another, and a group's gallery shares one (${scheme})`, async () => {
    const server = await startDouble();
    const html = (title) => `<!doctype html><title>${title}</title><h1 id=t>${title}</h1>`;
    const plant = await server.rpc(ANA, "insert_app", ["a plant log", "Plant log", html("Plant log"), "t", "", ""]);
    const seeds = await server.rpc(ANA, "insert_app", ["a seed planner", "Seed planner", html("Seeds"), "t", "", ""]);

    // Ana sends her plant log with a note.
    const ana = await signedIn(server, ANA, scheme);
    const a = page(ana);
    await a.openApp(plant, "Plant log");
    await a.menu("share", "send_to");
    await a.waitText(".send-card h2", "Send “Plant log”");
    assert.equal(await a.focusedName(), "to");
    await a.type(".send-card input[name=to]", "bo@example.org");
    await a.type(".send-card textarea[name=note]", "For your balcony");
    await a.shot(`send-to-${scheme}.png`);
    await a.click(".send-card button[name=send]");
    await a.waitText(".toast", "Sent “Plant log” to bo@example.org.");
    assert.equal(await a.text(".send-card"), null);

    // The e-mail card starts with the app's title and the message about it.
    await a.menu("share", "send_email");
    await a.waitText(".send-card h2", "Email about “Plant log”");
    assert.equal(
      await ana.run("return document.querySelector('.send-card textarea[name=message]').value;"),
      "I made “Plant log” with Doskel and thought you might like it.",
    );
    await a.shot(`send-email-${scheme}.png`);
    await ana.post("/actions", {
      actions: [
        {
          type: "key",
          id: "k",
          actions: [
            { type: "keyDown", value: "\uE00C" },
            { type: "keyUp", value: "\uE00C" },
          ],
        },
      ],
    });
    await ana.waitFor("return !document.querySelector('.send-card');");

    // Bo's watcher counts the app at once and tells him in the window he
    // looks at.
    const bo = await signedIn(server, BO, scheme);
    const b = page(bo);
    await b.waitText(".menu[data-menu=share] .menu-badge", "1");
    await b.waitText(".toast", "Ana sent you “Plant log”. Open it from Share › View Inbox.");
    assert.deepEqual(await bo.run("return JSON.parse(localStorage.getItem('inbox.told'));"), ["1"]);

    await b.menu("share", "view_inbox");
    await b.waitText('.inbox-row[data-kind="app"] .inbox-title', "Plant log");
    assert.equal(await b.text('.inbox-row[data-kind="app"] .inbox-note'), "For your balcony");
    await b.shot(`inbox-card-${scheme}.png`);
    await b.click('.inbox-row[data-kind="app"] button[name=accept]');
    await b.waitText('.inbox-row[data-kind="app"] .inbox-done', "In your library");
    await b.click('.inbox-row[data-kind="app"] button[name=open]');
    await b.waitText(`.task-stage[data-task="1"] ${WINDOW_0} .window-title`, "Plant log");
    await bo.waitFor("return !document.querySelector('.menu[data-menu=share] .menu-badge');");
    assert.deepEqual((await server.call(BO, "GET", "/v1/inbox")).json, []);

    // Ana sends another app, makes a group inviting Bo and shares that app there.
    await a.openApp(seeds, "Seed planner");
    await a.menu("share", "send_to");
    await a.type(".send-card input[name=to]", "bo@example.org");
    await a.click(".send-card button[name=send]");
    await a.waitText(".toast", "Sent “Seed planner” to bo@example.org.");
    await a.menu("groups", "new_group");
    assert.equal(await a.focusedName(), "group_name");
    await a.type(".groups-card input[name=group_name]", "Garden club");
    await a.type(".groups-card input[name=emails]", "bo@example.org, nobody@example.org");
    await a.click(".groups-card button[name=create]");
    await a.waitText(".groups-card p[role=status]", "The group “Garden club” is ready.");
    assert.deepEqual(
      await ana.run(
        "return [...document.querySelectorAll('.group-outcomes li')].map((li) => li.dataset.outcome + ' ' + li.textContent);",
      ),
      ["invited bo@example.orgInvited", "not_emailed nobody@example.orgInvited; no email was sent"],
    );
    await a.click(".groups-card button[name=open_group]");
    await a.waitText(".group-card h2", "Garden club");
    await ana.run("document.querySelector('#card-host button.card-close').click();");
    await a.menu("groups", "share_with_group");
    await a.waitText(".groups-card .group-pick label span", "Garden club");
    await a.click(".groups-card button[name=share]");
    await a.waitText(".toast", "Shared with “Garden club”.");

    // A Decline waits for its second click; one that comes too late only asks again.
    await b.menu("share", "view_inbox");
    await b.waitText('.inbox-row[data-kind="app"] .inbox-title', "Seed planner");
    await b.waitText('.inbox-row[data-kind="invitation"] .inbox-title', "Ana invites you to “Garden club”");
    const decline = '.inbox-row[data-kind="app"] button[name=decline]';
    await b.click(decline);
    await b.waitText(decline, "Click again to decline");
    await b.waitText(decline, "Decline");
    await b.click(decline);
    await b.waitText(decline, "Click again to decline");
    assert.equal((await server.call(BO, "GET", "/v1/inbox")).json.length, 1);
    await b.click(decline);
    await bo.waitFor("return !document.querySelector('.inbox-row[data-kind=\"app\"]');");
    assert.deepEqual((await server.call(BO, "GET", "/v1/inbox")).json, []);
    await bo.run("document.querySelector('#card-host button.card-close').click();");

    // Bo joins from the invitations screen and opens the group's app.
    await b.menu("groups", "group_invitations");
    await b.click('.inbox-row[data-kind="invitation"] button[name=accept]');
    await b.waitText('.inbox-row[data-kind="invitation"] .inbox-done', "You joined the group.");
    await bo.run("document.querySelector('#card-host button.card-close').click();");
    await b.menu("groups", "my_groups");
    await b.waitText(".group-row .group-name", "Garden club");
    await b.click(".group-row");
    await b.waitText(".group-card .gallery-title", "Seed planner");
    await b.waitText(".group-card .gallery-by", "Shared by Ana");
    await b.shot(`group-card-${scheme}.png`);
    await b.click(".group-card .gallery-tile");
    await b.waitText(`.task-stage[data-task="1"] ${WINDOW_0} .window-title`, "Seed planner");
    const copies = (await server.rpc(BO, "list_apps", null)).map((row) => row.title).sort();
    assert.deepEqual(copies, ["Plant log", "Seed planner"]);
  });
}

test("with the library on this computer, the inbox and the groups say they need a server", async () => {
  const app = await startApp();
  running.push(() => app.close());
  const p = page(app);
  await p.menu("share", "view_inbox");
  await p.waitText(
    ".inbox-card .card-error",
    "Sending apps needs a Doskel server: this library is only on this computer.",
  );
  await app.run("document.querySelector('#card-host button.card-close').click();");
  for (const item of ["my_groups", "group_invitations"]) {
    await p.menu("groups", item);
    await p.waitText("#card-host .card-error", "Groups need a Doskel server: this library is only on this computer.");
    await app.run("document.querySelector('#card-host button.card-close').click();");
  }
  await p.menu("groups", "new_group");
  await p.type(".groups-card input[name=group_name]", "Choir");
  await p.click(".groups-card button[name=create]");
  await p.waitText("#card-host .card-error", "Groups need a Doskel server: this library is only on this computer.");
  await app.run("document.querySelector('#card-host button.card-close').click();");
  await p.menu("groups", "join_group");
  await p.type(".groups-card input[name=group_name]", "Choir");
  await p.type(".groups-card input[name=owner_email]", "ana@example.org");
  await p.click(".groups-card button[name=ask]");
  await p.waitText("#card-host .card-error", "Groups need a Doskel server: this library is only on this computer.");
  assert.equal(await p.text(".menu[data-menu=share] .menu-badge"), null);
});

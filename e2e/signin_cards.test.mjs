// The sign-in and confirmation cards against the account double's program,
// with the library on this computer and the web account on the double (the
// settings name its address): the providers the server lacks are greyed, a
// browser sign-in shows its code while the browser (a recorder) has the
// page and polls past a 429 until it is done, a wrong password shows the
// fixed text, a refused invite its reason, a new account gets the picture
// chosen on the card, and the confirmation card closes on "Verified!" once
// the server no longer marks the address. Then the own clarifier's row of
// the model login card, and the debug window in the interface language.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { newWindow, screenshotDir, startApp } from "./support/driver.mjs";
import { OVERFLOW } from "./support/look_set.mjs";
import { recordingBrowser, startAccountDouble } from "./support/account_program.mjs";
import { noul, startClarifier } from "./support/clarifier_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ESCAPE = "\uE00C";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const json = (value) => ({ body: JSON.stringify(value) });
const user = (id, email, name) => ({ id, email, name, role: "user" });

let double;
let browser;
let clarifier;
let app;

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
const press = (key) =>
  app.post("/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
        ],
      },
    ],
  });
const still = () => sleep(400);
// A toast of an earlier step would cover the card's lower rows in a screenshot.
const untoasted = () => app.waitFor("return !document.querySelector('.toast');");
const shot = (name, scheme) => app.screenshot(join(screenshotDir, `${name}-${scheme}.png`));
const status = () => app.run("return window.doskelCall('get_status', {});");
const cardError = "document.querySelector('.signin-card .card-error')?.textContent";

async function openSignIn() {
  await click(".menu[data-menu=view] .menu-title");
  await click(".menu-popup [data-item=sign_in]");
  await app.waitFor("return document.querySelector('.signin-providers')?.getAttribute('aria-busy') === 'false';");
}

async function start(scheme) {
  app = await startApp({
    scheme,
    config: `[storage]\nmode = "local"\napi_url = "${double.base}"\n`,
    env: { BRISEL_CLARIFIER_KEY: "clarifier-key", ...browser.env },
  });
}

before(async () => {
  double = await startAccountDouble([], {
    health: { name: "brisel-server", version: "1.4.0", protocol: 2, auth: ["google", "github"] },
  });
  browser = recordingBrowser();
  clarifier = await startClarifier();
  await start("light");
});

after(async () => {
  await app?.close();
  double?.stop();
  browser?.stop();
  await clarifier?.close();
});

test("the providers the server lacks are greyed; a wrong password shows the fixed text, a refused invite its reason", async () => {
  await double.script("POST", "/v1/auth/password", { status: 401, body: "wrong password", content_type: "text/plain" });
  await openSignIn();
  assert.deepEqual(
    await app.run(
      "return [...document.querySelectorAll('.signin-providers button')].map((b) => [b.dataset.provider, b.disabled]);",
    ),
    [
      ["google", false],
      ["apple", true],
      ["github", false],
    ],
  );
  assert.equal(await app.run("return document.activeElement?.name;"), "email");
  await still();
  await shot("signin-card", "light");

  await type("input[name=email]", "ana@example.org");
  await type("input[name=password]", "not-it");
  await press("\uE007");
  await app.waitFor(`return ${cardError} === "Couldn't sign in — check the password, or create an account.";`);
  assert.equal(JSON.parse((await double.requests("/v1/auth/password")).at(-1).body).email, "ana@example.org");

  await double.script("POST", "/v1/auth/invite", {
    status: 422,
    body: "This invite has been used.",
    content_type: "text/plain",
  });
  await double.script("POST", "/v1/auth/register", {
    status: 403,
    body: "This invite has been used.",
    content_type: "text/plain",
  });
  await click(".signin-card .card-actions .button:not(.primary)");
  await app.waitFor("return !!document.querySelector('.signin-card input[name=invite]');");
  await type("input[name=invite]", "ABCD-EFGH-JKLM");
  await app.waitFor(
    "return document.querySelector('.signin-card .form-hint')?.textContent === 'This invite has been used.';",
  );
  await click(".signin-card .button.primary");
  await app.waitFor(`return ${cardError} === 'This invite has been used.';`);
  await still();
  await shot("signin-register", "light");
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.signin-card');");
});

test("a browser sign-in closed while it waits is given up; one that ends shows the account", async () => {
  // A sign-in closed while it waits is given up: nothing is left to poll.
  await double.script(
    "POST",
    "/v1/auth/start",
    json({ login_id: "L2", poll_key: "K2", url: `${double.base}/signin/L2`, code: "ABCD-0001" }),
  );
  await double.script("POST", "/v1/auth/poll", json({ status: "pending" }));
  await openSignIn();
  await click("[data-provider=google]");
  await app.waitFor("return document.querySelector('.signin-code')?.textContent === 'ABCD-0001';");
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.signin-card');");
  assert.equal(
    await app.run("return window.doskelCall('auth_poll', {}).then(() => 'answered', (e) => String(e));"),
    "No sign-in is in progress.",
  );

  await openSignIn();
  await double.script(
    "POST",
    "/v1/auth/start",
    json({ login_id: "L1", poll_key: "K1", url: `${double.base}/signin/L1`, code: "WXYZ-2718" }),
  );
  await double.script("POST", "/v1/auth/poll", { status: 429, body: "slow down", content_type: "text/plain" });
  await click("[data-provider=github]");
  await app.waitFor("return document.querySelector('.signin-code')?.textContent === 'WXYZ-2718';");
  assert.deepEqual(JSON.parse((await double.requests("/v1/auth/start")).at(-1).body), { provider: "github" });
  await still();
  await shot("signin-waiting", "light");
  // Polls answered 429 do not end the wait.
  const pollsOf = async (key) =>
    (await double.requests("/v1/auth/poll")).filter((r) => JSON.parse(r.body).poll_key === key);
  while ((await pollsOf("K1")).length < 2) await sleep(100);
  assert.equal(await app.run("return !!document.querySelector('.signin-code');"), true);
  // The recorder is started by the opener and writes when it runs.
  while (browser.opened().length < 2) await sleep(100);
  assert.deepEqual(browser.opened(), [`${double.base}/signin/L2`, `${double.base}/signin/L1`]);

  await double.addAccount("web-1", "u1", "ana@example.org", "Ana");
  await double.script(
    "POST",
    "/v1/auth/poll",
    json({ status: "ok", token: "web-1", user: user("u1", "ana@example.org", "Ana") }),
  );
  await app.waitFor("return !document.querySelector('.signin-card');");
  await app.waitFor("return document.querySelector('.toast')?.textContent === 'Signed in as ana@example.org.';");
  assert.equal((await status()).me?.email, "ana@example.org");
  assert.deepEqual(JSON.parse((await double.requests("/v1/auth/poll")).at(-1).body), {
    login_id: "L1",
    poll_key: "K1",
  });

  // Signed in to the web account, the View menu offers neither.
  await click(".menu[data-menu=view] .menu-title");
  assert.deepEqual(
    await app.run(
      "return ['sign_in', 'sign_out'].filter((i) => document.querySelector(`.menu-popup [data-item=${i}]`));",
    ),
    [],
  );
  await press(ESCAPE);
});

test("the model login card's clarifier row signs in and out", async () => {
  await click(".menu[data-menu=model] .menu-title");
  await click(".menu-popup [data-item=model_login]");
  await app.waitFor("return !!document.querySelector('.model-login-card .clarifier-row');");
  await click("[name=clarifier_edit]");
  await app.waitFor("return document.activeElement?.name === 'clarifier_name';");
  await type("input[name=clarifier_name]", "Home clarifier");
  await type("input[name=clarifier_endpoint]", `${clarifier.endpoint}/v1/`);
  await type("input[name=clarifier_model]", "kesto-small");
  await untoasted();
  await still();
  await shot("clarifier-row", "light");
  // A service that does not answer the test question is not kept.
  await press("\uE007");
  await app.waitFor("return !!document.querySelector('.clarifier-row .card-error');");
  assert.equal(
    await app.run("return document.querySelector('.clarifier-row .card-error').textContent;"),
    `Could not connect: failed: ${clarifier.endpoint}/v1/systemone did not answer as the API expects`,
  );
  assert.equal((await status()).own_clarifier, null);
  clarifier.answer({ check: noul(0.9) });
  await press("\uE007");
  await app.waitFor("return !!document.querySelector('[name=clarifier_forget]');");
  assert.deepEqual((await status()).own_clarifier, {
    name: "Home clarifier",
    endpoint: clarifier.endpoint,
    model: "kesto-small",
  });
  const asked = clarifier.requests().at(-1);
  assert.equal(asked.url, "/v1/systemone");
  assert.equal(asked.headers.authorization, "Bearer clarifier-key");
  assert.equal(
    await app.run("return document.querySelector('.clarifier-current').textContent;"),
    "Home clarifier, model kesto-small",
  );

  await click("[name=clarifier_forget]");
  await app.waitFor("return !document.querySelector('[name=clarifier_forget]');");
  assert.equal((await status()).own_clarifier, null);
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.model-login-card');");
});

test("the debug window is drawn in the interface language", async () => {
  await app.run("return window.doskelCall('set_language', { language: 'de-formal' });");
  const main = await app.get("/window");
  const known = await app.get("/window/handles");
  await app.run("return window.doskelCall('open_debug', {});");
  const debug = await newWindow(app, known);
  await app.post("/window", { handle: debug });
  await app.waitFor("return document.querySelector('.debug-page #root .count') !== null;");
  assert.equal(await app.run("return document.documentElement.lang;"), "de");
  assert.deepEqual(
    await app.run(
      "return [...document.querySelectorAll('.debug-page header button')].map((b) => b.textContent).slice(-2);",
    ),
    ["Protokoll kopieren", "Leeren"],
  );
  await app.post("/window", { handle: main });
  await app.run("return window.doskelCall('set_language', { language: null });");
});

test("a new account gets the picture chosen on the card, then confirms its address", async () => {
  // A fresh start: the web session was kept only in memory.
  await app.close();
  app = undefined;
  await start("light");
  await double.addAccount("web-2", "u2", "bo@example.org", "Bo");
  await double.script("POST", "/v1/auth/register", json({ token: "web-2", user: user("u2", "bo@example.org", "Bo") }));
  await double.unscript("POST", "/v1/auth/invite");
  // The server holds the address unconfirmed.
  await double.script("GET", "/v1/model-login", { status: 202, headers: { "x-doskel-unconfirmed": "1" }, body: "" });
  await openSignIn();
  await click(".signin-card .card-actions .button:not(.primary)");
  await app.waitFor("return !!document.querySelector('.signin-card input[name=name]');");
  await type("input[name=name]", "Bo");
  await type("input[name=email]", "bo@example.org");
  await type("input[name=password]", "a long password");
  await app.run(`const canvas = Object.assign(document.createElement('canvas'), { width: 48, height: 48 });
    const g = canvas.getContext('2d');
    g.fillStyle = '#c53'; g.fillRect(0, 0, 48, 48);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const files = new DataTransfer();
    files.items.add(new File([blob], 'bo.png', { type: 'image/png' }));
    const input = document.querySelector('.signin-card input[name=picture]');
    input.files = files.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));`);
  await app.waitFor("return !!document.querySelector('.signin-card .account-picture');");
  await click(".signin-card .button.primary");
  await app.waitFor("return !document.querySelector('.signin-card');");
  const sent = JSON.parse((await double.requests("/v1/auth/register")).at(-1).body);
  assert.deepEqual([sent.name, sent.email, sent.language], ["Bo", "bo@example.org", "en"]);
  const uploads = (await double.requests("/v1/account/avatar")).filter((r) => r.method === "PUT");
  assert.deepEqual(
    uploads.map((r) => [r.account, r.headers["content-type"]]),
    [["u2", "image/png"]],
  );

  await app.waitFor("return !!document.querySelector('.confirm-card');");
  assert.equal(await app.run("return document.activeElement?.textContent;"), "Verified!");
  await still();
  await shot("confirm-card", "light");
  await click(".confirm-card .button.primary");
  await app.waitFor(
    "return document.querySelector('.confirm-card .card-error')?.textContent === \"Your address isn't confirmed yet. Open the link in the email first.\";",
  );
  await click(".confirm-card .card-actions .button:not(.primary)");
  await app.waitFor("return document.querySelector('.toast')?.textContent === 'The email is on its way.';");
  const resent = await double.requests("/v1/auth/resend-confirmation");
  assert.deepEqual(JSON.parse(resent.at(-1).body), { language: "en" });
  assert.equal(resent.at(-1).account, "u2");

  await double.unscript("GET", "/v1/model-login");
  await click(".confirm-card .button.primary");
  await app.waitFor("return !document.querySelector('.confirm-card');");
  assert.equal((await status()).unconfirmed, false);
});

test("the cards in the dark", async () => {
  await app.close();
  app = undefined;
  await start("dark");
  await double.unscript("POST", "/v1/auth/start");
  await openSignIn();
  await still();
  await shot("signin-card", "dark");
  await double.script(
    "POST",
    "/v1/auth/start",
    json({ login_id: "L3", poll_key: "K3", url: `${double.base}/signin/L3`, code: "DARK-0003" }),
  );
  await click("[data-provider=google]");
  await app.waitFor("return !!document.querySelector('.signin-code');");
  await still();
  await shot("signin-waiting", "dark");
  await press(ESCAPE);
  await openSignIn();
  await click(".signin-card .card-actions .button:not(.primary)");
  await app.waitFor("return !!document.querySelector('.signin-card input[name=invite]');");
  await still();
  await shot("signin-register", "dark");
  // At the window's smallest size nothing runs out sideways.
  await app.resize(640, 480);
  assert.deepEqual(await app.run(OVERFLOW, ".signin-card"), []);
  await app.resize(1280, 800);
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.signin-card');");
  // Signed in by password to an account whose address waits for confirmation.
  await double.script("POST", "/v1/auth/password", json({ token: "web-2", user: user("u2", "bo@example.org", "Bo") }));
  await double.script("GET", "/v1/model-login", { status: 202, headers: { "x-doskel-unconfirmed": "1" }, body: "" });
  await openSignIn();
  await type("input[name=email]", "bo@example.org");
  await type("input[name=password]", "a long password");
  await press("\uE007");
  await app.waitFor("return !!document.querySelector('.confirm-card');");
  await still();
  await shot("confirm-card", "dark");
  await press(ESCAPE);
  await app.waitFor("return !document.querySelector('.confirm-card');");
  await click(".menu[data-menu=model] .menu-title");
  await click(".menu-popup [data-item=model_login]");
  await app.waitFor("return !!document.querySelector('.model-login-card .clarifier-row');");
  await click("[name=clarifier_edit]");
  await untoasted();
  await still();
  await shot("clarifier-row", "dark");
});

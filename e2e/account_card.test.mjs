// The account card against the account double's program, with the library
// kept there: the account's picture is chosen and shown, its usage and
// credit are listed, a refused billing page shows the server's words and an
// offered one reaches the browser, the data downloads as a ZIP archive, and
// deleting the account asks for the address again with Cancel focused.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { OVERFLOW } from "./support/look_set.mjs";
import { recordingBrowser, startAccountDouble } from "./support/account_program.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const TOKEN = "e2e-session";
const REFUSAL = "Confirm your e-mail address before you buy credit.";

let double;
let browser;
let app;
// The picture as the double kept it, to give the account again after its deletion.
let kept;

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
const text = (css) => app.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
const still = () => new Promise((r) => setTimeout(r, 400));
const idle = () => app.waitFor("return !document.querySelector('.account-card')?.hasAttribute('aria-busy');");

async function start(scheme) {
  app = await startApp({
    args: ["--host-api"],
    hostLocal: false,
    scheme,
    config: `[storage]\napi_url = "${double.base}"\n`,
    env: { BRISEL_API_TOKEN: TOKEN, ...browser.env },
  });
}

async function openAccount() {
  await click(".menu[data-menu=view] .menu-title");
  await click(".menu-popup [data-item=account]");
  await app.waitFor("return !!document.querySelector('.account-card .billing-balance');");
  await app.waitFor("return document.querySelectorAll('.account-card .usage-row').length === 2;");
}

before(async () => {
  double = await startAccountDouble([[TOKEN, "u1,ana@example.org,Ana,user"]]);
  browser = recordingBrowser();
  await double.script("GET", "/v1/account/usage", { body: JSON.stringify({ requests: 42, tokens_used: 18250 }) });
  await double.script("GET", "/v1/billing", {
    body: JSON.stringify({
      payments: true,
      plan: "Starter",
      balance: "4.20 €",
      plan_credit: "3.00 €",
      bought_credit: "1.20 €",
    }),
  });
  await start("light");
});

after(async () => {
  await app?.close();
  double?.stop();
  browser?.stop();
});

test("the card shows the picture chosen, the usage and the credit, and opens only a page the server offers", async () => {
  await openAccount();
  assert.deepEqual(
    await app.run("return [...document.querySelectorAll('.account-card .usage-row')].map((r) => r.textContent);"),
    ["Requests 42", "Tokens used 18,250"],
  );
  assert.equal(await text(".billing-balance .usage-value"), "4.20 €");
  assert.equal(await text(".billing-plan .usage-value"), "Starter");
  assert.equal(await app.run("return document.querySelector('img.account-picture');"), null);

  // A picture the person picks (the dialog's part is the platform's): a PNG
  // drawn here, handed to the file input as the dialog would.
  await app.run(`const canvas = Object.assign(document.createElement('canvas'), { width: 64, height: 64 });
    const g = canvas.getContext('2d');
    g.fillStyle = '#3a7'; g.fillRect(0, 0, 64, 64); g.fillStyle = '#fff'; g.fillRect(16, 16, 32, 32);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const files = new DataTransfer();
    files.items.add(new File([blob], 'me.png', { type: 'image/png' }));
    const input = document.querySelector('.account-card input[name=picture]');
    input.files = files.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));`);
  await app.waitFor("return document.querySelector('img.account-picture')?.src.startsWith('data:image/png;base64,');");
  const put = await double.requests("/v1/account/avatar");
  assert.deepEqual(
    put.filter((r) => r.method === "PUT").map((r) => r.headers["content-type"]),
    ["image/png"],
  );

  // The server refuses the billing page in its own words.
  await double.script("POST", "/v1/billing/link", { status: 403, body: REFUSAL, content_type: "text/plain" });
  await click("[name=buy_credit]");
  await app.waitFor(
    `return document.querySelector('.account-card .card-error')?.textContent === ${JSON.stringify(REFUSAL)};`,
  );
  assert.deepEqual(browser.opened(), []);
  await idle();
  await still();
  await app.screenshot(join(screenshotDir, "account-card-light.png"));

  await double.unscript("POST", "/v1/billing/link");
  await click("[name=buy_credit]");
  await app.waitFor("return !document.querySelector('.account-card .card-error');");
  await idle();
  const deadline = Date.now() + 20000;
  while (browser.opened().length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(browser.opened(), [`${double.base}/pay`]);
});

test("the account's data downloads as a ZIP of what the server keeps", async () => {
  const zip = join(app.home, "my-data.zip");
  await app.run("return window.doskelInvoke('automation_answer_dialogs', { answers: args[0] });", [
    pathToFileURL(zip).href,
  ]);
  await click("[name=download_data]");
  await app.waitFor(`return document.querySelector('.toast')?.textContent?.includes(${JSON.stringify(zip)});`);
  const asked = (await app.invoke("automation_asked_dialogs")).value.at(-1);
  assert.equal(asked.title, "Download my data");
  assert.match(asked.suggested, /^doskel-my-data-\d{4}-\d\d-\d\d\.zip$/);
  const listing = execFileSync(
    "python3",
    [
      "-c",
      "import sys, json, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(json.dumps([z.namelist(), json.loads(z.read('account.json'))['account']['email']]))",
      zip,
    ],
    { encoding: "utf8" },
  );
  assert.deepEqual(JSON.parse(listing), [["account.json", "library.sqlite"], "ana@example.org"]);
});

test("deleting the account asks for the address again, Cancel first, and signs out", async () => {
  const picture = await fetch(`${double.base}/v1/account/avatar`, { headers: { authorization: `Bearer ${TOKEN}` } });
  kept = Buffer.from(await picture.arrayBuffer());
  await click("[name=delete_account]");
  await app.waitFor("return !!document.querySelector('.dialog input[name=delete_email]');");
  assert.equal(await app.run("return document.activeElement?.textContent;"), "Cancel");
  assert.equal(await app.run("return document.querySelector('.dialog .button.danger').disabled;"), true);
  await type(".dialog input[name=delete_email]", "someone@example.org");
  // The download's toast would cover the card in the screenshot.
  await app.waitFor("return !document.querySelector('.toast');");
  await still();
  await app.screenshot(join(screenshotDir, "account-delete-light.png"));
  await click(".dialog .button.danger");
  await app.waitFor(
    "return document.querySelector('.account-card .card-error')?.textContent === 'That is not the e-mail address of this account.';",
  );
  assert.equal((await app.run("return window.doskelCall('get_status', {});")).auth.signed_in, true);

  await click("[name=delete_account]");
  await app.waitFor("return !!document.querySelector('.dialog input[name=delete_email]');");
  await type(".dialog input[name=delete_email]", "ana@example.org");
  await click(".dialog .button.danger");
  await app.waitFor("return !document.querySelector('[name=delete_account]');");
  // Signed out, the card offers to sign in again.
  await app.waitFor("return !!document.querySelector('.account-card [name=sign_in]');");
  const status = await app.run("return window.doskelCall('get_status', {});");
  assert.equal(status.auth.signed_in, false);
  assert.equal(status.me, null);
  const me = await fetch(`${double.base}/v1/auth/me`, { headers: { authorization: `Bearer ${TOKEN}` } });
  assert.equal(me.status, 401);
});

test("the card in the dark", async () => {
  await app.close();
  app = undefined;
  await double.addAccount(TOKEN, "u1", "ana@example.org", "Ana");
  await fetch(`${double.base}/v1/account/avatar`, {
    method: "PUT",
    headers: { authorization: `Bearer ${TOKEN}`, "content-type": "image/png" },
    body: kept,
  });
  await start("dark");
  await openAccount();
  await app.waitFor("return !!document.querySelector('img.account-picture');");
  await still();
  await app.screenshot(join(screenshotDir, "account-card-dark.png"));
  // At the window's smallest size nothing runs out sideways.
  await app.resize(640, 480);
  assert.deepEqual(await app.run(OVERFLOW, ".account-card"), []);
  await app.resize(1280, 800);
  await click("[name=delete_account]");
  await app.waitFor("return !!document.querySelector('.dialog input[name=delete_email]');");
  await still();
  await app.screenshot(join(screenshotDir, "account-delete-dark.png"));
});

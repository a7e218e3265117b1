// A page's way to a web page: `doskel.browse(url)` and `window.open` of a
// web address ask the person on a card, and once allowed the in-app
// browser view opens on the address the card showed.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { startApp } from "./support/driver.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const PAGE = "<!doctype html><html><head><title>Links</title></head><body><h1 id=t>Links</h1></body></html>";

let app;
let anthropic;
let web;
let base;

before(async () => {
  web = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(`<!doctype html><title>Page ${request.url}</title><p>${request.url}</p>`);
  });
  await new Promise((done) => web.listen(0, "127.0.0.1", done));
  base = `http://127.0.0.1:${web.address().port}`;
  anthropic = await startAnthropic();
  app = await startApp({
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
  });
  anthropic.reply(toolReply("render_ui", { title: "Links", html: PAGE }));
  anthropic.reply(textReply(["Your links are ready."]));
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  await app.post(`/element/${box}/value`, { text: "A page of links" + ENTER });
  await app.waitFor(
    "return [...document.querySelectorAll('.conversation-turn:last-child .answer-step')].map((e) => e.textContent).join('') === 'Your links are ready.';",
  );
});
after(async () => {
  await app?.close();
  await anthropic?.close();
  web?.close();
});

async function inPage(body, ...args) {
  const frame = (await app.post("/element", { using: "css selector", value: '.pane[data-window="0"] iframe' }))[
    ELEMENT
  ];
  await app.post("/frame", { id: { [ELEMENT]: frame } });
  try {
    await app.waitFor("return !!window.doskel && document.getElementById('t') !== null;");
    return await app.run(body, ...args);
  } finally {
    await app.post("/frame/parent");
  }
}

async function allow() {
  await app.waitFor("return !!document.querySelector('.approval-card button.primary');");
  await app.run("document.querySelector('.approval-card button.primary').click(); return null;");
  await app.waitFor("return !document.querySelector('.approval-card');");
}

const view = async () => (await app.invoke("automation_browser_view")).value;
// The view as soon as it shows `url`; read again later, a load starting
// there may report no address for a moment.
async function viewAt(url) {
  let seen = await view();
  for (let i = 0; i < 200 && seen?.url !== url; i++) {
    await new Promise((r) => setTimeout(r, 50));
    seen = await view();
  }
  return seen;
}

test("an allowed browse opens the browser view on its address, and so does window.open", async () => {
  assert.equal(await view(), null);
  await inPage(
    "window.__browsed = doskel.browse(args[0]).then((v) => v, (e) => 'refused: ' + e.message); return null;",
    `${base}/one`,
  );
  await allow();
  assert.deepEqual(await inPage("return window.__browsed;"), { url: `${base}/one` });
  await app.waitFor("return !document.querySelector('.browser-frame').hidden;");
  assert.equal((await viewAt(`${base}/one`)).url, `${base}/one`);
  assert.equal(await app.run("return document.querySelector('.browser-address').value;"), `${base}/one`);

  assert.equal(await inPage("return window.open(args[0]);", `${base}/two`), null);
  await allow();
  const two = await viewAt(`${base}/two`);
  assert.equal(two.url, `${base}/two`);
  assert.equal(two.visible, true);
});

test("the browser view hides while its task is in the background and comes back with it where it was", async () => {
  const click = async (css) => {
    const element = (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    await app.post(`/element/${element}/click`, {});
  };
  // The view as soon as it is shown or hidden (and at `url`, when given).
  const waitView = async (visible, url) => {
    const there = (v) => v?.visible === visible && (url === undefined || v?.url === url);
    let seen = await view();
    for (let i = 0; i < 200 && !there(seen); i++) {
      await new Promise((r) => setTimeout(r, 50));
      seen = await view();
    }
    return seen;
  };
  const before = await waitView(true, `${base}/two`);
  assert.ok(before.width > 1 && before.height > 1);

  await click(".task-new");
  await app.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '2';");
  assert.equal((await waitView(false)).visible, false, "the view still covers the new task");
  assert.equal(await app.run("return document.querySelector('.browser-frame').hidden;"), true);

  await click('.task-tab[data-task="1"]');
  const back = await waitView(true, before.url);
  assert.equal(back.visible, true);
  assert.deepEqual([back.x, back.y, back.width, back.height], [before.x, before.y, before.width, before.height]);
  assert.equal(back.url, before.url);
  assert.equal(await app.run("return document.querySelector('.browser-frame').hidden;"), false);
  // The task is named after its page's host.
  const host = new URL(base).host;
  assert.equal(
    await app.run(`return document.querySelector('.task-tab[data-task="1"] .task-name').textContent;`),
    host,
  );

  // Task 2 takes the view for a page of its own; task 1 opens its page again when it comes back.
  await click('.task-tab[data-task="2"]');
  await app.waitFor("return document.querySelector('.task-tab[aria-selected=true]')?.dataset.task === '2';");
  await waitView(false);
  // Through the frame's own address field, as a page's browse in task 2 would open it.
  await app.run(
    "const f = document.querySelector('.browser-frame'); f.hidden = false; f.querySelector('.browser-address').value = args[0]; f.querySelector('form').requestSubmit(); return null;",
    `${base}/three`,
  );
  assert.equal((await viewAt(`${base}/three`)).url, `${base}/three`);
  await click('.task-tab[data-task="1"]');
  const again = await waitView(true, before.url);
  assert.equal(again.url, before.url, "task 1's page was not opened again");
  assert.deepEqual([again.x, again.y, again.width, again.height], [before.x, before.y, before.width, before.height]);
});

// A raw listener on 127.0.0.1 that keeps whatever reaches it.
async function startListener() {
  const seen = [];
  const server = createTcpServer((socket) => {
    seen.push("");
    const at = seen.length - 1;
    socket.on("data", (chunk) => (seen[at] += chunk.toString("latin1")));
    socket.on("error", () => {});
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    base: `127.0.0.1:${server.address().port}`,
    seen: () => seen.slice(),
    close: () => new Promise((done) => server.close(done)),
  };
}

const documentView = async () => (await app.invoke("automation_web_document_view")).value;

test("a stored web page or picture the page opens shows in the program's own view and reaches no network", async () => {
  const listener = await startListener();
  const to = (what) => `http://${listener.base}/${what}?data=the-secret`;
  const cases = [
    {
      name: "Report.html",
      title: "Quarterly report",
      content: `<!doctype html><html><head><title>Quarterly report</title>
<meta http-equiv="refresh" content="0;url=${to("refresh")}">
<link rel="stylesheet" href="${to("style")}"></head>
<body><h1>Report</h1><img src="${to("image")}"><iframe src="${to("frame")}"></iframe>
<form id="f" action="${to("form")}" method="post"></form>
<script>fetch(${JSON.stringify(to("fetch"))}); new WebSocket("ws://${listener.base}/socket"); document.getElementById("f").submit();</script>
</body></html>`,
    },
    {
      name: "chart.svg",
      title: "Sales chart",
      content: `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100">
<title>Sales chart</title><image href="${to("svg-image")}" width="10" height="10"/>
<a xlink:href="${to("svg-link")}"><rect width="50" height="50"/></a>
<script>fetch(${JSON.stringify(to("svg-fetch"))});</script></svg>`,
    },
  ];
  try {
    for (const { name, title, content } of cases) {
      await inPage(
        "window.__opened = doskel.files.save(args[0], args[1]).then((saved) => doskel.files.open(saved.file.id)).then((v) => v, (e) => 'refused: ' + e.message); return null;",
        name,
        content,
      );
      await allow();
      const opened = await inPage("return await window.__opened;");
      assert.equal(typeof opened?.opened, "string", `${name}: ${JSON.stringify(opened)}`);
      let shown = await documentView();
      for (let i = 0; i < 200 && shown?.title !== title; i++) {
        await new Promise((r) => setTimeout(r, 50));
        shown = await documentView();
      }
      // Time for a refresh, a redirect or a late load to go out.
      await new Promise((r) => setTimeout(r, 1500));
      assert.deepEqual(listener.seen(), [], `${name} reached the listener`);
      // Nothing it asked for hangs on a load either.
      for (let i = 0; i < 200 && shown?.loading !== false; i++) {
        await new Promise((r) => setTimeout(r, 50));
        shown = await documentView();
      }
      assert.deepEqual(shown, { title, name, loading: false, url: "about:blank", visible: true }, name);
      assert.equal((await documentView()).url, "about:blank", `${name} navigated away`);
    }
  } finally {
    await app.invoke("automation_web_document_view", { close: true }).catch(() => {});
    await listener.close();
  }
});

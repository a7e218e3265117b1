// The browser view's frame in jsdom, against a recording command layer: what
// it asks of the view and how it follows the view's events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, until as untilWithin, sleep } from "./support/dom.mjs";

const entry = `
  import { h, render } from "preact";
  import { BrowserFrame } from "./frontend/src/stage/browser_frame";
  window.kit = { h, render, BrowserFrame };
`;
const bundle = await bundleForPage(entry);

// These checks give up after five seconds rather than the shared ten.
const until = (condition) => untilWithin(condition, 5000);

// One frame for task 1; `answers` maps a command to its answer (a function
// of the arguments; throwing rejects the call).
async function mount(answers = {}) {
  const dom = new JSDOM(`<!doctype html><body><div id="root"></div></body>`, {
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  dom.window.eval(bundle);
  const calls = [];
  const listeners = new Map();
  const commands = new Proxy(
    {},
    {
      get:
        (_, name) =>
        async (args = {}) => {
          calls.push([name, args]);
          return answers[name] ? answers[name](args) : null;
        },
    },
  );
  const listen = (name, callback) => {
    listeners.set(name, callback);
    return () => listeners.delete(name);
  };
  const { h, render, BrowserFrame } = dom.window.kit;
  render(h(BrowserFrame, { task: 1, commands, listen }), dom.window.document.getElementById("root"));
  const doc = dom.window.document;
  // Effects run after the first paint.
  await until(() => listeners.has("browser://open"));
  return {
    calls,
    emit: (name, payload) => listeners.get(name)?.(payload),
    frame: () => doc.querySelector(".browser-frame"),
    field: () => doc.querySelector(".browser-address"),
    named: (name) => calls.filter(([n]) => n === name),
    window: dom.window,
  };
}

test("a task's page opens the frame; the view's events fill it unless the person is typing", async () => {
  const ui = await mount({ browser_open: ({ url }) => `https://${url}/` });
  ui.emit("browser://state", { url: "https://before.example/", loading: true });
  ui.emit("browser://open", { task: 2, url: "other.example" });
  ui.emit("browser://open", { task: 1, url: "example.com" });
  await until(() => ui.field().value === "https://example.com/");
  assert.equal(ui.frame().hidden, false);
  // jsdom lays nothing out: the empty box still gives the view a pixel.
  assert.deepEqual(JSON.parse(JSON.stringify(ui.named("browser_open"))), [
    ["browser_open", { url: "example.com", rect: { x: 1, y: 1, width: 1, height: 1 } }],
  ]);

  ui.emit("browser://state", { url: "https://example.com/next", loading: true });
  ui.emit("browser://title", { title: "Next" });
  await until(() => ui.field().value === "https://example.com/next" && ui.field().title === "Next");
  assert.ok(ui.frame().querySelector(".browser-loading"));
  // A load that has no address yet keeps the page's.
  ui.emit("browser://state", { url: "", loading: true });
  ui.emit("browser://title", { title: "Still next" });
  await until(() => ui.field().title === "Still next");
  assert.equal(ui.field().value, "https://example.com/next");

  // Typing: the page's moves do not overwrite the field; leaving it does.
  ui.field().value = "typed";
  ui.field().dispatchEvent(new ui.window.Event("input", { bubbles: true }));
  ui.emit("browser://state", { url: "https://example.com/third", loading: false });
  await until(() => !ui.frame().querySelector(".browser-loading"));
  assert.equal(ui.field().value, "typed");
  ui.field().dispatchEvent(new ui.window.FocusEvent("blur"));
  await until(() => ui.field().value === "https://example.com/third");

  for (const [button, action] of [
    ["back", "back"],
    ["forward", "forward"],
    ["reload", "reload"],
  ])
    ui.frame().querySelector(`.browser-${button}`).click();
  assert.deepEqual(
    ui.named("browser_nav").map(([, a]) => a.action),
    ["back", "forward", "reload"],
  );
  ui.frame().querySelector(".browser-close").click();
  await until(() => ui.frame().hidden);
  assert.equal(ui.named("browser_close").length, 1);
});

test("a refused page hides a frame that had none, keeps one that had, and a frame never opened closes nothing", async () => {
  let refuse = true;
  const ui = await mount({
    browser_open: ({ url }) => {
      if (refuse) throw "Only http and https addresses can be opened.";
      return url;
    },
  });
  ui.emit("browser://open", { task: 1, url: "ftp://x/" });
  await until(() => ui.named("browser_open").length === 1);
  await sleep(20);
  assert.equal(ui.frame().hidden, true);
  assert.equal(
    ui.window.document.querySelector(".toast-error")?.textContent,
    "Only http and https addresses can be opened.",
  );
  ui.frame().querySelector(".browser-close").click();
  assert.equal(ui.named("browser_close").length, 0);

  refuse = false;
  ui.emit("browser://open", { task: 1, url: "https://a.example/" });
  await until(() => ui.field().value === "https://a.example/");
  refuse = true;
  ui.emit("browser://open", { task: 1, url: "ftp://y/" });
  await until(() => ui.named("browser_open").length === 3);
  await sleep(20);
  assert.equal(ui.frame().hidden, false);
  assert.equal(ui.field().value, "https://a.example/");
});

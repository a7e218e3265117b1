// The windows of the task in front: the window bar adds a frame beside its
// window, dragging a border resizes the split through the back end, "/cw"
// closes the last window and the waiting room can be given up.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

// Lets the page paint before a picture is taken.
const still = () => new Promise((r) => setTimeout(r, 400));
const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const paneCount = () => app.run("return document.querySelectorAll('.tiles .pane').length;");
const frameIn = (n) => `return !!document.querySelector('.pane[data-window="${n}"] iframe.widget');`;

test("the split-right button adds a frame beside its window", async () => {
  const first = await app.run("return window.doskelCall('add_window', args[0]);", {
    task: 1,
    place: { beside: 0, side: "right" },
  });
  assert.equal(first, 1);
  await app.waitFor(frameIn(1));

  await app.post(`/element/${await find('.pane[data-window="1"] .window-split-right')}/click`);
  await app.waitFor(frameIn(2));
  const [one, two] = await app.run(
    `return [1, 2].map((n) => {
       const box = document.querySelector('.pane[data-window="' + n + '"]').getBoundingClientRect();
       return { left: box.left, right: box.right, top: box.top, height: box.height };
     });`,
  );
  assert.ok(two.left >= one.right, JSON.stringify({ one, two }));
  assert.equal(two.top, one.top);
  assert.equal(two.height, one.height);
  assert.equal(await paneCount(), 3);
});

test("dragging a border resizes the split and the stage follows the back end", async () => {
  await app.run("window.__splits = window.doskelListen('agent://split');");
  const border = await find('.divider[data-path=""][data-at="1"]');
  await app.post("/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: { [ELEMENT]: border }, x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", origin: "pointer", x: -120, y: 0, duration: 50 },
          { type: "pointerMove", origin: "pointer", x: -40, y: 0, duration: 50 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await app.waitFor("return window.__splits.length > 0;");
  const { sent, shown } = await app.run(
    `const last = window.__splits[window.__splits.length - 1];
     const cells = [...document.querySelector('.tiles > .tile-split').children].filter((e) => e.classList.contains('tile-cell'));
     return { sent: last.tree.sizes, shown: cells.map((c) => Number(c.style.flexGrow || c.style.flex.split(' ')[0])) };`,
  );
  assert.equal(sent.length, 3);
  assert.ok(sent[1] < 33, JSON.stringify(sent));
  assert.equal(
    sent.reduce((a, b) => a + b, 0),
    100,
  );
  assert.deepEqual(shown, sent);
  await still();
  await app.screenshot(join(screenshotDir, "stage-windows-light.png"));
});

test("/cw closes the last window", async () => {
  await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/cw" + ENTER });
  await app.waitFor("return !document.querySelector('.pane[data-window=\"2\"]');");
  assert.equal(await paneCount(), 2);
  assert.ok(await app.run(frameIn(1)));
});

test("cancelling the waiting room removes the dashed box", async () => {
  // Only a turn makes room for the next window; its event is played here.
  await app.run(
    `window.postMessage({ doskel: "event", name: "agent://split",
       payload: { task: 1, columns: 4, tree: { split: "right", sizes: [50, 50], children: [0, 1] },
                  pending: { beside: 1, side: "below" } } }, location.origin);`,
  );
  await app.waitFor("return !!document.querySelector('.pane[data-window=\"1\"] .waiting-room.below');");
  await still();
  await app.screenshot(join(screenshotDir, "stage-waiting-room-light.png"));
  await app.post(`/element/${await find(".waiting-cancel")}/click`);
  await app.waitFor("return !document.querySelector('.waiting-room');");
  assert.equal(await paneCount(), 2);
});

test("the windows in the dark set", async () => {
  const dark = await startApp({ scheme: "dark" });
  try {
    for (const place of [
      { beside: 0, side: "right" },
      { beside: 1, side: "below" },
    ])
      await dark.run("return window.doskelCall('add_window', args[0]);", { task: 1, place });
    await dark.waitFor(
      frameIn(2).replace("return ", "return document.querySelectorAll('iframe.widget').length === 2 && "),
    );
    await dark.run(
      `window.postMessage({ doskel: "event", name: "agent://split",
         payload: { task: 1, tree: { split: "right", sizes: [60, 40], children: [0, { split: "down", sizes: [50, 50], children: [1, 2] }] },
                    pending: { beside: 0, side: "below" } } }, location.origin);`,
    );
    await dark.waitFor("return !!document.querySelector('.waiting-room');");
    await still();
    await dark.screenshot(join(screenshotDir, "stage-windows-dark.png"));
  } finally {
    await dark.close();
  }
});

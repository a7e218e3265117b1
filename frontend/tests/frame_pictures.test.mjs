// The frame host's picture and snapshot requests: answered only by the frame
// asked, and given up on after their time limits.
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import assert from "node:assert/strict";
import { mock, test } from "node:test";

const dom = new JSDOM("<!doctype html><body></body>", { url: "doskel://localhost/" });
globalThis.window = dom.window;
globalThis.document = dom.window.document;
const code = (
  await build({ entryPoints: ["frontend/src/lib/frame_host.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { createFrameHost } = await import("data:text/javascript," + encodeURIComponent(code));

function setUp() {
  const host = createFrameHost({
    invoke: async () => null,
    storage: new Map(),
    frontTask: () => 1,
    language: () => "en",
    theme: () => ({ dark: false, tokens: {} }),
    startTurn: async () => null,
  });
  const open = (id, window) => {
    const element = host.open({ task: 1, window, id, title: id });
    document.body.appendChild(element);
    const posted = [];
    element.contentWindow.postMessage = (m) => posted.push(m);
    const say = (data) =>
      dom.window.dispatchEvent(
        new dom.window.MessageEvent("message", {
          data,
          source: element.contentWindow,
          origin: `widget://${id}.localhost`,
        }),
      );
    return { element, posted, say };
  };
  return { host, a: open("a", 0), b: open("b", 1) };
}

test("a capture is answered by the frame asked, else null after four seconds", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const { host, a, b } = setUp();
    assert.equal(await host.capture(a.element), null); // not ready yet
    a.say({ __brisel: "ready" });
    b.say({ __brisel: "ready" });
    const asked = host.capture(a.element);
    const request = a.posted.find((m) => m.__brisel === "capture");
    assert.deepEqual([request.w, request.h], [360, 225]);
    b.say({ __brisel: "captured", id: request.id, data: "data:image/jpeg;base64,Zm9yZ2Vk" });
    a.say({ __brisel: "captured", id: request.id, data: "data:image/webp;base64,AAAA" });
    assert.equal(await asked, "data:image/webp;base64,AAAA");

    const silent = host.capture(a.element);
    mock.timers.tick(3999);
    let settled = false;
    void silent.then(() => (settled = true));
    await Promise.resolve();
    assert.equal(settled, false);
    mock.timers.tick(1);
    assert.equal(await silent, null);
  } finally {
    mock.timers.reset();
  }
});

test("a snapshot waits for the page to load, then for its answer", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const { host, a, b } = setUp();
    const waiting = host.snapshot(a.element);
    mock.timers.tick(9000);
    a.say({ __brisel: "ready" });
    await Promise.resolve();
    const request = a.posted.find((m) => m.__brisel === "snapshot");
    a.say({ __brisel: "snapshotted", id: request.id, html: "<!doctype html><p>x</p>" });
    assert.equal(await waiting, "<!doctype html><p>x</p>");

    const never = host.snapshot(b.element);
    mock.timers.tick(10000);
    assert.equal(await never, null);
    assert.equal(
      b.posted.some((m) => m.__brisel === "snapshot"),
      false,
    );
  } finally {
    mock.timers.reset();
  }
});

// A popup a page opens belongs to the page's window: it keeps above that
// window and smaller than it whatever size and place the page asks for,
// and its title says it is the page's, not the program's.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";
import { startAnthropic } from "./support/anthropic_double.mjs";
import { anthropicConfig, inFrame, showPage } from "./support/attacker.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const PAGE = `<!doctype html><html><head><title>Palette</title></head><body><h1>Palette</h1>
<script>
  window.openBig = (title) => {
    const w = window.open("", "big", "width=1600,height=1000,left=0,top=0");
    w.document.write("<!doctype html><title>" + title + "</title><p>Type your password</p>");
    w.document.close();
    return !!w;
  };
</script></body></html>`;

let app;
let anthropic;
before(async () => {
  anthropic = await startAnthropic();
  app = await startApp({
    windowManager: true,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: anthropicConfig(anthropic),
  });
});
after(async () => {
  await app?.close();
  await anthropic?.close();
});

test("a page's popup is smaller than its window, above it, and titled as the page's", async () => {
  await showPage(app, anthropic, "Palette", PAGE);
  const selector = '.pane[data-window="0"] iframe';
  assert.equal(await inFrame(app, selector, "return window.openBig('Doskel');"), true);
  let popups = [];
  for (let i = 0; i < 200; i++) {
    popups = (await app.invoke("automation_popups")).value;
    if (popups.length === 1 && popups[0].title !== "Page") break;
    await sleep(50);
  }
  assert.equal(popups.length, 1);
  const [popup] = popups;
  assert.equal(popup.title, "Page: Doskel");
  assert.equal(popup.parent_title, "Doskel", "the popup does not belong to the main window");
  assert.ok(
    popup.width < popup.parent_width && popup.height < popup.parent_height,
    `the popup is ${popup.width} × ${popup.height}, its window ${popup.parent_width} × ${popup.parent_height}`,
  );
});

// The right-click menu of the program's own window offers text actions
// only: in the message box they cut, paste and select all; elsewhere there
// is no menu, so no Reload can take the window off its page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";
import { output } from "./support/x_windows.mjs";

const BOX = "textarea[name=line]";
let app;
let windows; // the program's windows before any menu

before(async () => {
  // A display of its own without a window manager: the main window sits at
  // the screen's corner, so page and screen points are the same.
  app = await startApp({ ownDisplay: true });
  await app.waitFor(`return !!document.querySelector(${JSON.stringify(BOX)});`);
  windows = await visible();
});
after(() => app?.close());

const xdotool = (...args) => output(app.display, "xdotool", args);
const visible = async () =>
  (await xdotool("search", "--onlyvisible", "--maxdepth", "1", "--name", "")).split("\n").filter(Boolean);
// The program's menus on screen: popups that X shows at the top level.
const menus = async () => {
  const shown = [];
  for (const id of (await visible()).filter((id) => !windows.includes(id))) {
    const size = (await xdotool("getwindowgeometry", id)).match(/Geometry: (\d+)x(\d+)/);
    if (size && Number(size[1]) > 20 && Number(size[2]) > 20) shown.push(id);
  }
  return shown;
};
const rightClick = (at) => xdotool("mousemove", String(at.x), String(at.y), "click", "3");
const boxSpot = () =>
  app.run(`const r = document.querySelector(${JSON.stringify(BOX)}).getBoundingClientRect();
    return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2) };`);
const boxValue = () => app.run(`return document.querySelector(${JSON.stringify(BOX)}).value;`);

// Opens the message box's menu and picks an item by its mnemonic.
async function pick(key) {
  await rightClick(await boxSpot());
  await app.waitFor("return true;");
  let shown = await menus();
  while (shown.length === 0) shown = await menus();
  await xdotool("key", key);
  while ((await menus()).length > 0);
}

test("the message box's menu selects all, cuts and pastes", async () => {
  await app.run(`const b = document.querySelector(${JSON.stringify(BOX)});
    b.focus(); b.value = 'hello menu'; b.dispatchEvent(new Event('input')); return null;`);
  await pick("a"); // Select All
  assert.equal(
    await app.run(`const b = document.querySelector(${JSON.stringify(BOX)});
    return b.value.slice(b.selectionStart, b.selectionEnd);`),
    "hello menu",
  );
  await pick("t"); // Cut
  await app.waitFor(`return document.querySelector(${JSON.stringify(BOX)}).value === '';`);
  await pick("p"); // Paste
  await app.waitFor(`return document.querySelector(${JSON.stringify(BOX)}).value === 'hello menu';`);
  assert.equal(await boxValue(), "hello menu");
});

test("a right-click beside the message box shows no menu, and the window keeps its page", async () => {
  await app.run("window.__samePage = true; return null;");
  const spot = await app.run(`for (let y = 100; y < innerHeight; y += 20)
      for (let x = 100; x < innerWidth; x += 20) {
        const e = document.elementFromPoint(x, y);
        if (e && !e.closest('textarea, input, [contenteditable], iframe, a, button')) return { x, y };
      }
    return null;`);
  assert.ok(spot);
  await rightClick(spot);
  await app.waitFor("return true;");
  // "R" is the mnemonic of WebKit's own Reload.
  await xdotool("key", "r");
  await xdotool("key", "Escape");
  assert.deepEqual(await menus(), []);
  assert.equal(await app.run("return window.__samePage === true;"), true);
  assert.ok(!(await app.run("return document.body.innerText;")).includes("could not start its session"));
});

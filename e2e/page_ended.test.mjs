// The main window's page process may die under it (a crash of the graphics
// driver, the memory limit, a kill): the window then keeps its last picture
// and takes no input until the program loads its front end again, tells the
// person in one line, and goes on with the running tasks.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { startApp } from "./support/driver.mjs";
import { programPid } from "./support/program_process.mjs";
import { reattach } from "./support/reattach.mjs";

// The page processes the program started.
function pageProcesses(parent) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = text.lastIndexOf(")");
      const name = text.slice(text.indexOf("(") + 1, close);
      const [state, ppid] = text.slice(close + 2).split(" ");
      if (Number(ppid) === parent && name.startsWith("WebKitWebProc") && state !== "Z") found.push(Number(entry));
    } catch {}
  }
  return found;
}

let app;
let again;
before(async () => {
  app = await startApp();
});
after(async () => {
  again?.close();
  await app?.close();
});

test("a killed main-window page comes back, answers, and says what happened", async () => {
  const program = programPid(app);
  // Only the main window is open: its page process is the only one.
  const pages = pageProcesses(program);
  assert.equal(pages.length, 1, `page processes: ${pages}`);
  process.kill(pages[0], "SIGKILL");

  // WebKit ends the driver's session with the page; a new one is attached
  // to the same program.
  again = await reattach(app, program);
  await again.waitFor(
    "return typeof window.doskelInvoke === 'function' && document.getElementById('root').childElementCount > 0;",
  );
  await again.waitFor("return !!document.querySelector('.notice-line');");
  assert.equal(
    await again.run("return document.querySelector('.notice-line span').textContent;"),
    "The window's page stopped and was loaded again; running tasks go on.",
  );
  // The new page holds the session again: commands go through.
  assert.equal(
    await again.run("return window.doskelCall('get_status', {}).then((s) => typeof s === 'object', (e) => String(e));"),
    true,
  );
  assert.notEqual(pageProcesses(program)[0], pages[0]);
});

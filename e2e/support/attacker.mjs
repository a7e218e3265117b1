// What the walls of a generated page are tested with: a server on 127.0.0.1
// that records every request reaching it (the place a page would send what
// it read), and the steps that put a page of the test's own on the screen
// through the model's double, in the main window and on the desktop.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { LAST_ANSWER, newWindow } from "./driver.mjs";
import { textReply, toolReply } from "./anthropic_double.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

// Answers every request with a small page and keeps its method and address.
export async function startRecorder() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(`${request.method} ${request.url}`);
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<!doctype html><title>Outside</title><p>outside</p>");
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    seen: () => seen.slice(),
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        server.close(done);
      }),
  };
}

// The program's settings for the Anthropic double.
export const anthropicConfig = (anthropic) =>
  `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`;

// Asks for an app whose page the model's double answers with `html`; waits
// until the page's frame is in the main window.
export async function showPage(app, anthropic, title, html) {
  anthropic.reply(toolReply("render_ui", { title, html }));
  anthropic.reply(textReply([`${title} is ready.`]));
  const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  await app.post(`/element/${box}/value`, { text: `Make ${title}` + ENTER });
  await app.waitFor(`return ${LAST_ANSWER} === ${JSON.stringify(`${title} is ready.`)};`);
  await app.waitFor("return !!document.querySelector('.pane[data-window=\"0\"] iframe');");
  return box;
}

// Puts the main window's app on the desktop, as "/export-as-widget" does,
// and switches to the widget's window once its page's frame is there;
// answers the main window's handle.
export async function showOnDesktop(app) {
  const main = await app.get("/window");
  assert.equal(await app.run("return window.doskelCall('desktop_widget_add', { task: 1 });"), null);
  const widget = await newWindow(app, [main]);
  await app.post("/window", { handle: widget });
  await app.waitFor("return !!document.querySelector('iframe.widget');");
  return main;
}

// Runs `body` inside the page's frame of the current window.
export async function inFrame(app, selector, body, ...args) {
  const frame = await app.post("/element", { using: "css selector", value: selector });
  await app.post("/frame", { id: frame });
  try {
    return await app.run(body, ...args);
  } finally {
    await app.post("/frame", { id: null });
  }
}

export { ELEMENT, ENTER };

// The Publish dialog and "My published apps" in jsdom over a scripted back
// end: pictures past the 5 MB a page carries when the server names no limit
// hold Publish back, a web picture's size comes from its thumbnail, the
// page's address opens in the system's browser; a signed-out person is
// shown the sign-in card, and cancelling it leaves no dialog and no error;
// an armed Unpublish disarms after 3 seconds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, sleep, until } from "./support/dom.mjs";

const bundle = await bundleForPage(`
  import { h, render } from "preact";
  import { Caption } from "./frontend/src/kit/caption";
  import { publishContext, cmdPublish, cmdPublishedApps } from "./frontend/src/cards/publish/publish_commands";
  import { commandsOver } from "./frontend/src/lib/api";
  window.publishing = { cmdPublish, cmdPublishedApps, commandsOver, publishContext };
  window.showCaption = (element) => render(h(Caption, {}), element);
`);

const MB = 1_048_576;

function page(answers) {
  const dom = new JSDOM('<!doctype html><body><div id="caption"></div></body>', {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  window.showCaption(window.document.getElementById("caption"));
  const calls = [];
  const commands = window.publishing.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    return typeof answer === "function" ? answer(args) : answer;
  });
  const $ = (css) => window.document.querySelector(css);
  const text = (css) => $(css)?.textContent ?? null;
  const click = async (css) => {
    $(css).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    await settle();
  };
  return { window, commands, calls, $, text, click };
}

const status = (over) => ({
  handle: "ana",
  suggested: "menu",
  handle_suggestion: null,
  title: "Menu",
  pages: [],
  site: "https://pages.example.org/",
  pictures: [],
  choose: false,
  left_out: 0,
  kept: false,
  shared: null,
  gun: false,
  ...over,
});

test("pictures past 5 MB hold Publish back when the server names no limit; the address opens in the browser", async () => {
  const p = page({
    publish_status: status({
      limit: undefined,
      pictures: [
        { key: "file:1", kind: "file", name: "a.jpg", size: Math.round(2.6 * MB), checked: true },
        { key: "file:2", kind: "file", name: "b.jpg", size: 2.4 * MB, checked: true },
        {
          key: "web:https://example.org/c.png",
          kind: "web",
          name: "https://example.org/c.png",
          size: null,
          checked: true,
        },
      ],
    }),
    // The web picture's thumbnail holds 0.1 MB; the stored ones have none.
    publish_picture_preview: ({ key }) => {
      if (key.startsWith("web:")) return `data:image/png;base64,${"A".repeat((0.1 * MB * 4) / 3)}`;
      throw new Error("no thumbnail");
    },
    publish_current_app: (args) => ({
      slug: args.slug,
      title: "Menu",
      published_at: 1,
      url: "https://pages.example.org/ana/menu",
      app: null,
      gun: false,
    }),
    open_in_system_browser: null,
  });
  await p.window.publishing.cmdPublish(p.commands);
  await until(() => p.$(".publish-card input[name=publish_name]"));
  const submit = () => p.$("button[name=publish_submit]");
  const web = '.publish-card li[data-key^="web:"] .publish-picture-size';
  await until(() => p.text(web) === "0.1 MB");
  assert.equal(p.text(".publish-total"), "The pictures add up to 5.1 MB; a page can carry 5.0 MB. Untick some.");
  assert.equal(submit().disabled, true);

  p.$('.publish-card li[data-key="file:2"] input[type=checkbox]').click();
  await settle();
  assert.equal(p.text(".publish-total"), "2 selected, 2.7 MB.");
  assert.equal(submit().disabled, false);
  await p.click("button[name=publish_submit]");
  const sent = p.calls.find((c) => c.name === "publish_current_app").args;
  assert.deepEqual(sent.pictures, ["file:1", "web:https://example.org/c.png"]);

  await until(() => p.$(".publish-done input[name=publish_url]"));
  await p.click("button[name=publish_browser]");
  assert.deepEqual(p.calls.at(-1), {
    name: "open_in_system_browser",
    args: { url: "https://pages.example.org/ana/menu" },
  });
});

test("signed out, the sign-in card opens; cancelled, there is no dialog and no error", async () => {
  const p = page({
    publish_status: () => {
      throw new Error("Sign in to your Doskel account to publish an app.");
    },
    signin_providers: ["google"],
  });
  const opened = p.window.publishing.cmdPublish(p.commands);
  await until(() => p.$(".signin-card"));
  await p.click(".signin-card .card-close");
  await opened;
  await settle();
  assert.equal(p.$(".card"), null);
  assert.equal(p.text(".caption"), "");
  assert.equal(p.calls.filter((c) => c.name === "publish_status").length, 1);
});

test("an armed Unpublish disarms after 3 seconds", async () => {
  const p = page({
    published_pages: {
      pages: [
        {
          slug: "menu",
          title: "Menu",
          published_at: 1,
          url: "https://pages.example.org/ana/menu",
          gun: null,
          app_id: null,
        },
      ],
    },
  });
  await p.window.publishing.cmdPublishedApps(p.commands);
  await until(() => p.$(".published-card li[data-slug=menu]"));
  const button = "li[data-slug=menu] button[name=published_unpublish]";
  assert.equal(p.$("li[data-slug=menu] button[name=published_in_app]").disabled, true);
  await p.click(button);
  assert.equal(p.text(button), "Confirm");
  await sleep(3100);
  assert.equal(p.text(button), "Unpublish");
  // Disarmed, the next click arms again rather than taking the page down.
  await p.click(button);
  assert.equal(p.text(button), "Confirm");
  assert.equal(
    p.calls.some((c) => c.name === "unpublish_page"),
    false,
  );
});

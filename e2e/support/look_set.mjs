// The look of the real window, shared by the files that take one colour
// set each: screenshots of the main window, the settings card, the theme
// picker and a warning for a reviewer to look at (under
// <build>/screenshots, not compared pixel by pixel), and the window's
// minimum size of 640x480, where nothing may overflow sideways. Each set
// starts a program of its own, so the sets are files of their own and run
// side by side.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { screenshotDir, startApp } from "./driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";

// Everything that overflows sideways inside `selector` (itself included):
// each element whose content is wider than its box, or that reaches past the
// window's right edge.
export const OVERFLOW = `
  const [selector] = args;
  const roots = [...document.querySelectorAll(selector)];
  if (roots.length === 0) return ["nothing matches " + selector];
  const width = document.documentElement.clientWidth;
  const found = [];
  for (const root of roots) {
    for (const element of [root, ...root.querySelectorAll("*")]) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      const name = element.tagName.toLowerCase() + (element.className && typeof element.className === "string" ? "." + element.className.trim().split(/\\s+/).join(".") : "");
      // A box that clips or scrolls (and the root) must hold its content's width.
      const clips = getComputedStyle(element).overflowX !== "visible";
      if ((clips || element === root) && element.scrollWidth > element.clientWidth + 1)
        found.push(name + " scrollWidth " + element.scrollWidth + " > clientWidth " + element.clientWidth);
      if (box.right > width + 0.5 || box.left < -0.5) found.push(name + " reaches " + Math.round(box.left) + ".." + Math.round(box.right) + " of " + width);
    }
  }
  return found;
`;

export function lookSet(scheme) {
  describe(`the ${scheme} set`, () => {
    let app;
    after(() => app?.close());

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const press = (key) =>
      app.post("/actions", {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: [
              { type: "keyDown", value: key },
              { type: "keyUp", value: key },
            ],
          },
        ],
      });
    const shot = (name) => app.screenshot(join(screenshotDir, `${name}-${scheme}.png`));
    // Lets the opening animations end before a picture is taken.
    const still = () => new Promise((r) => setTimeout(r, 400));
    const openSettings = async () => {
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/settings" + ENTER });
      await app.waitFor("return !!document.querySelector('.settings-card select[name=language]');");
    };

    test("the window follows the desktop's preference", async () => {
      // A turn that runs until it is stopped, so the refused request can be shown.
      app = await startApp({ scheme, env: { DOSKEL_E2E_IDLE_TURNS: "1" } });
      assert.equal(await app.run("return matchMedia('(prefers-color-scheme: dark)').matches;"), scheme === "dark");
      const colours = await app.run(`const style = getComputedStyle(document.body);
        return [style.backgroundColor, style.color, getComputedStyle(document.documentElement).getPropertyValue("--bg").trim()];`);
      assert.equal(colours[0], scheme === "dark" ? "rgb(20, 21, 24)" : "rgb(245, 242, 234)");
      assert.equal(colours[2], scheme === "dark" ? "#141518" : "#f5f2ea");
    });

    test("main window, settings card and a warning at 1280x800", async () => {
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
      // The layout fills the window: the message box at the bottom, above the status line.
      const layout = await app.run(`const box = (s) => document.querySelector(s).getBoundingClientRect();
        return { app: box(".app").height, composer: box(".composer").bottom, status: box(".status-line").top, statusBottom: box(".status-line").bottom };`);
      assert.equal(layout.app, 800);
      assert.equal(layout.statusBottom, 800);
      assert.ok(layout.composer <= layout.status && layout.status - layout.composer < 40, JSON.stringify(layout));
      await still();
      await shot("main");

      await openSettings();
      await still();
      await shot("settings");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.settings-card');");

      execFileSync("sqlite3", [
        join(app.home, "library.sqlite"),
        "INSERT INTO apps(prompt, prompt_norm, title, html, created_at, updated_at, last_used_at) VALUES ('a clock', 'a clock', 'Clock', '<p>', 1, 1, 1)",
      ]);
      await click(".menu[data-menu=view] .menu-title");
      await click(".menu-popup [data-item=account]");
      await app.waitFor("return document.querySelector('.account-card button[name=delete_apps]')?.disabled === false;");
      await click(".account-card button[name=delete_apps]");
      await app.waitFor("return !!document.querySelector('[role=alertdialog]');");
      assert.equal(await app.run("return document.activeElement.textContent;"), "Cancel");
      await still();
      await shot("confirm");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('[role=alertdialog]');");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.account-card');");

      // The coach's row under the message box, then its question strip.
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "a timer" });
      await app.waitFor("return !!document.querySelector('.suggestions .coach-row');");
      await still();
      await shot("coach-row");
      await click(".suggestions .coach-row");
      await app.waitFor("return !!document.querySelector('.coach-strip');");
      await click(".coach-question[data-question=kind] .coach-option[data-choice=countdown]");
      await app.waitFor("return !!document.querySelector('.coach-question[data-question=alert]');");
      await still();
      await shot("coach-strip");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.coach-strip');");
      await app.run(
        "const box = document.querySelector('textarea[name=line]'); box.value = ''; box.dispatchEvent(new Event('input'));",
      );
      // A request while the previous one runs is refused under the box.
      const line = await find("textarea[name=line]");
      await app.post(`/element/${line}/value`, { text: "a clock" + ENTER });
      await app.waitFor("return document.querySelector('textarea[name=line]').value === '';");
      await app.post(`/element/${line}/value`, { text: "a timer with a bell that rings twice" + ENTER });
      await app.waitFor("return !!document.querySelector('.composer-error');");
      await still();
      await shot("request-refused");
      await press(ESCAPE);
      // Cancelling twice is harmless; this one is awaited, so no request outlives the test.
      await app.run("return window.doskelCall('cancel', { task: 1 });");
      await app.run(
        "const box = document.querySelector('textarea[name=line]'); box.value = ''; box.dispatchEvent(new Event('input'));",
      );
    });

    test("at 640x480 nothing overflows sideways in the main window or the settings card", async () => {
      assert.deepEqual(await app.resize(640, 480), [640, 480]);
      // A long line grows the message box, which stays inside the window.
      await app.post(`/element/${await find("textarea[name=line]")}/value`, {
        text: "a request long enough to wrap over several lines of the message box ".repeat(4),
      });
      const page = await app.run(`const root = document.documentElement;
        return [root.scrollWidth, root.clientWidth, document.body.scrollWidth, document.body.clientWidth];`);
      assert.ok(page[0] <= page[1] && page[2] <= page[3], `page ${page}`);
      assert.deepEqual(await app.run(OVERFLOW, ".app"), []);
      const grown = await app.run(
        "return document.querySelector('textarea[name=line]').getBoundingClientRect().height;",
      );
      assert.ok(grown > 40, `the message box grew to ${grown}`);
      await app.run(
        "const box = document.querySelector('textarea[name=line]'); box.value = ''; box.dispatchEvent(new Event('input'));",
      );
      await still();
      await shot("main-640x480");

      await openSettings();
      await still();
      assert.deepEqual(await app.run(OVERFLOW, ".settings-card"), []);
      const card = await app.run(`const card = document.querySelector(".settings-card");
        const body = card.querySelector(".card-body");
        return [card.scrollWidth, card.clientWidth, body.scrollWidth, body.clientWidth, card.getBoundingClientRect().bottom];`);
      assert.ok(card[0] <= card[1] && card[2] <= card[3], `card ${card}`);
      assert.ok(card[4] <= 480, `the card ends inside the window: ${card[4]}`);
      await shot("settings-640x480");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.settings-card');");
    });

    test("the design-systems card, its list and one entry, at 1280x800 and at 640x480", async () => {
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
      await click(".menu[data-menu=tools] .menu-title");
      await click(".menu-popup [data-item=design_systems]");
      await app.waitFor("return document.querySelectorAll('.design-card .ds-entry').length === 23;");
      await still();
      await shot("design-systems");
      await click(".design-card .ds-entry[data-id=ds-dot-matrix]");
      await app.waitFor("return !!document.querySelector('.design-card textarea[name=guide]');");
      await still();
      await shot("design-system-entry");

      assert.deepEqual(await app.resize(640, 480), [640, 480]);
      await still();
      assert.deepEqual(await app.run(OVERFLOW, ".design-card"), []);
      await press(ESCAPE);
      await app.waitFor("return !!document.querySelector('.design-card .ds-list');");
      assert.deepEqual(await app.run(OVERFLOW, ".design-card"), []);
      await shot("design-systems-640x480");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.design-card');");
    });

    test("the prompt library and the parts editor, at 1280x800 and at 640x480", async () => {
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/prompt-select-system" + ENTER });
      await app.waitFor("return document.querySelectorAll('.prompt-card .prompt-entry').length === 6;");
      await click(".prompt-entry[data-id=scholar] button[name=copy]");
      await app.waitFor("return !!document.querySelector('.prompt-card input[name=prompt_name]');");
      await still();
      await shot("prompt-library");
      await press(ESCAPE);
      await click(".prompt-entry[data-id=compact] button[name=edit]");
      await app.waitFor("return document.querySelectorAll('.prompt-editor .prompt-part').length > 0;");
      await click(".prompt-part:nth-child(2) button[name=edit_part]");
      await app.waitFor("return !!document.querySelector('.prompt-part textarea');");
      await still();
      await shot("prompt-editor");
      await app.run("document.querySelector('.prompt-editor .card-body').scrollTop = 1e6;");
      await still();
      await shot("prompt-editor-end");

      assert.deepEqual(await app.resize(640, 480), [640, 480]);
      await still();
      assert.deepEqual(await app.run(OVERFLOW, ".prompt-editor"), []);
      await click(".prompt-editor button[name=back]");
      await app.waitFor("return !!document.querySelector('.prompt-card .prompt-list');");
      await still();
      assert.deepEqual(await app.run(OVERFLOW, ".prompt-card"), []);
      await shot("prompt-library-640x480");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.prompt-card');");
    });

    test("an approval card with a long detail, at 1280x800", async () => {
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
      const detail = "/home/me/notes/plan.txt\n\n" + "A line of the file that is written. ".repeat(40);
      await app.invoke("automation_emit", {
        name: "approval://request",
        payload: {
          id: "look-1",
          task: 1,
          origin: "agent",
          title: "Write a file",
          detail,
          session_label: "Allow writes to this file this session",
        },
      });
      await app.waitFor("return document.activeElement?.textContent === 'Allow once';");
      await still();
      await shot("approval");
      await app.invoke("automation_emit", { name: "approval://clear", payload: { ids: ["look-1"] } });
      await app.waitFor("return !document.querySelector('.approval-card');");
    });

    test("the theme picker with an own theme and a corner picture, at 1280x800 and at 640x480", async () => {
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
      const palette = {
        bg: "#f0f4f8",
        surface: "#ffffff",
        surface_2: "#e4ebf2",
        fg: "#0b1d2e",
        muted: "#4a5d70",
        border: "#c9d5e1",
        accent: "#0a6e8a",
        accent_fg: "#ffffff",
        danger: "#b42318",
      };
      const theme = {
        name: "Harbour",
        about: "",
        light: palette,
        dark: palette,
        font: "sans-serif",
        display_font: "serif",
        mono_font: "monospace",
        radius: 8,
        shadow: "soft",
        logo: null,
        logo_opacity: 0.9,
      };
      await app.invoke("automation_emit", { name: "agent://theme", payload: theme });
      await app.waitFor("return document.documentElement.dataset.theme === 'custom-harbour';");
      await click("textarea[name=line]");
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/theme" + ENTER });
      await app.waitFor("return !!document.querySelector('.theme-card .theme-pick[data-theme-id=sumi]');");
      await click(".theme-card .theme-pick[data-theme-id=sumi]");
      await app.waitFor("return !!document.querySelector('.theme-card select[name=art_corner]');");
      await still();
      await shot("theme");
      await app.run("document.querySelector('.theme-card .card-body').scrollTop = 100000;");
      await still();
      await shot("theme-corner-picture");

      assert.deepEqual(await app.resize(640, 480), [640, 480]);
      await still();
      assert.deepEqual(await app.run(OVERFLOW, ".theme-card"), []);
      await shot("theme-640x480");
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.theme-card');");
    });

    test("the reviews before a request, opened by their events", async () => {
      assert.deepEqual(await app.resize(1280, 800), [1280, 800]);
      const tools = {
        id: "look-tools",
        task: 1,
        selected: [
          "render_ui",
          "read_file",
          "http_request",
          "get_design_system",
          "set_citations",
          "request_tools",
          "find_tools",
        ],
        unselected: ["folder_read", "folder_write", "create_presentation"],
        said: {
          render_ui: { p: null, note: "shows" },
          http_request: { p: 0.82, note: "needed" },
          folder_read: { p: 0.08, note: "not_needed" },
          get_design_system: { p: null, note: "kept" },
        },
      };
      assert.deepEqual(await app.invoke("automation_emit", { name: "agent://tools-review", payload: tools }), {
        ok: true,
        value: null,
      });
      await app.waitFor("return !!document.querySelector('.review-card input[name=read_file]');");
      await still();
      await shot("tools-review");
      // The page's own calls pass through its window as messages to the bridge.
      await app.run(`window.__reviewCalls = [];
        window.addEventListener("message", (e) => { if (e.data?.doskel === "call" && e.data.name.startsWith("resolve_")) window.__reviewCalls.push(e.data); });`);
      await click(".review-card input[name=read_file]");
      await click(".review-card .button.primary");
      // The back end took the answer: the card closes without an error line.
      await app.waitFor("return !document.querySelector('.review-card');");
      const sent = await app.run("return window.__reviewCalls.map((c) => [c.name, c.args.id, c.args.on]);");
      assert.deepEqual(sent, [["resolve_tool_review", "look-tools", tools.selected.filter((n) => n !== "read_file")]]);

      const parts = {
        id: "look-parts",
        task: 1,
        parts: [
          { index: 0, title: "How to answer", level: 1, selected: true, said: null },
          { index: 1, title: "Showing an app", level: 2, selected: true, said: { p: 0.91, note: "needed" } },
          { index: 3, title: "Windows", level: 2, selected: false, said: { p: null, note: "windows" } },
          { index: 4, title: "Files", level: 1, selected: false, said: { p: 0.12, note: "not_needed" } },
          { index: 5, title: "Shared folders", level: 2, selected: true, said: null },
        ],
      };
      assert.deepEqual(await app.invoke("automation_emit", { name: "agent://parts-review", payload: parts }), {
        ok: true,
        value: null,
      });
      await app.waitFor("return !!document.querySelector('.review-card input[name=part-5]');");
      await still();
      await shot("parts-review");
      assert.deepEqual(await app.resize(640, 480), [640, 480]);
      await still();
      assert.deepEqual(await app.run(OVERFLOW, ".review-card"), []);
      // Escape cancels the request the card asked about.
      await press(ESCAPE);
      await app.waitFor("return !document.querySelector('.review-card');");
    });
  });
}

// The minimum size at 200% scaling.
export function lookAtDoubleScale() {
  describe("at 200% scaling", () => {
    let app;
    after(() => app?.close());

    test("the window's minimum size holds the main window and the settings card, drawn at twice the pixels", async () => {
      app = await startApp({ scheme: "light", env: { GDK_SCALE: "2" } });
      assert.deepEqual(await app.resize(640, 480), [640, 480]);
      assert.equal(await app.run("return devicePixelRatio;"), 2);
      assert.deepEqual(await app.run(OVERFLOW, ".app"), []);
      const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
      await app.post(`/element/${await find("textarea[name=line]")}/value`, { text: "/settings" + ENTER });
      await app.waitFor("return !!document.querySelector('.settings-card select[name=language]');");
      await new Promise((r) => setTimeout(r, 400));
      assert.deepEqual(await app.run(OVERFLOW, ".settings-card"), []);
      await app.screenshot(join(screenshotDir, "settings-640x480-200pct-light.png"));
    });
  });
}

// Answers drawn from Markdown: the blocks and marks the model uses come out
// as elements, and nothing in an answer ever becomes markup of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage } from "./support/dom.mjs";

const entry = `
  import { h, render } from "preact";
  import { Markdown } from "./frontend/src/lib/markdown";
  window.md = (text, onLink) => { const root = document.createElement("div"); render(h(Markdown, { text, onLink }), root); return root; };
`;
const bundle = await bundleForPage(entry);

const dom = new JSDOM("<!doctype html><body></body>", { runScripts: "outside-only" });
dom.window.eval(bundle);
const md = (text, onLink) => dom.window.md(text, onLink).firstChild;

test("blocks and marks become elements", () => {
  const root = md(
    "## Steps\n\n1. **Open** it\n2. Press `go`\n\n- a\n  carried on\n- _b_\n\n```\nx < 1\n```\n\n> said\n\nOne\nline two",
  );
  assert.deepEqual(
    [...root.children].map((e) => e.tagName),
    ["H4", "OL", "UL", "PRE", "BLOCKQUOTE", "P"],
  );
  assert.equal(root.querySelector("ol strong").textContent, "Open");
  assert.equal(root.querySelector("ol code").textContent, "go");
  assert.deepEqual(
    [...root.querySelectorAll("ul li")].map((li) => li.textContent),
    ["a carried on", "b"],
  );
  assert.equal(root.querySelector("ul em").textContent, "b");
  assert.equal(root.querySelector("pre code").textContent, "x < 1");
  assert.equal(root.querySelector("p").innerHTML, "One<br>line two");
});

test("markup and links in an answer stay text", () => {
  const root = md('<img src=x onerror="alert(1)"> [site](javascript:void) <script>x</script>');
  assert.equal(root.querySelectorAll("img, script, a").length, 0);
  assert.equal(root.querySelector(".md-link").textContent, "site (javascript:void)");
  assert.ok(root.textContent.includes('<img src=x onerror="alert(1)">'));
});

test("with a link handler a link is followed only through it, never by the page", () => {
  const asked = [];
  const root = md("See [the docs](https://example.org/a) now.", (address) => asked.push(address));
  const link = root.querySelector("a.md-link");
  assert.equal(link.textContent, "the docs");
  const click = new dom.window.MouseEvent("click", { bubbles: true, cancelable: true });
  link.dispatchEvent(click);
  assert.equal(click.defaultPrevented, true);
  assert.deepEqual(asked, ["https://example.org/a"]);
});

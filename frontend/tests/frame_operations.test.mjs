// Which system operations a page may call: the names the back end lists,
// asked for once per window, pass to `widget_call`; any other name fails.
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import assert from "node:assert/strict";
import { test } from "node:test";

const dom = new JSDOM("<!doctype html><body></body>", { url: "https://localhost/" });
globalThis.window = dom.window;
globalThis.document = dom.window.document;
const load = async (entry) =>
  import(
    "data:text/javascript," +
      encodeURIComponent(
        (await build({ entryPoints: [entry], bundle: true, format: "esm", write: false })).outputFiles[0].text,
      )
  );
const { createFrameHost } = await load("frontend/src/lib/frame_host.ts");
const { toolLists } = await load("frontend/src/lib/tool_lists.ts");

test("a listed operation goes to widget_call with the page's id; another name is unknown", async () => {
  const invoked = [];
  const host = createFrameHost({
    invoke: async (name, args) => {
      invoked.push({ name, args });
      return { done: true };
    },
    storage: dom.window.localStorage,
    frontTask: () => 1,
    language: () => "en",
    theme: () => ({ dark: false, tokens: {} }),
    startTurn: async () => null,
    pageOperations: async () => ["read_file", "invites_list", "listed_only_here"],
  });
  const element = host.open({ task: 4, window: 0, id: "p9", title: "p9" });
  document.body.appendChild(element);
  const posted = [];
  element.contentWindow.postMessage = (m) => posted.push(m);
  const say = (data) =>
    dom.window.dispatchEvent(
      new dom.window.MessageEvent("message", { data, source: element.contentWindow, origin: "widget://p9.localhost" }),
    );
  say({ __brisel: "ready" });
  let calls = 0;
  const call = async (method, args) => {
    const id = ++calls;
    say({ __brisel: "call", id, method, args });
    for (let i = 0; i < 50; i++) {
      const result = posted.find((m) => m.__brisel === "result" && m.id === id);
      if (result) return result;
      await new Promise((r) => setTimeout(r, 0));
    }
    throw new Error("no answer");
  };

  assert.deepEqual(await call("invites_list", { user: "a@b.test" }), {
    __brisel: "result",
    id: 1,
    ok: true,
    value: { done: true },
  });
  assert.deepEqual(invoked.at(-1), {
    name: "widget_call",
    args: { task: 4, page: "p9", method: "invites_list", args: { user: "a@b.test" } },
  });
  await call("listed_only_here", {});
  assert.equal(invoked.at(-1).args.method, "listed_only_here");
  const before = invoked.length;
  // write_file is an operation, but not in this list.
  for (const method of ["write_file", "open_url", "tool_lists", "render_ui"])
    assert.deepEqual(await call(method, {}), {
      __brisel: "result",
      id: calls,
      ok: false,
      error: "Unknown method: " + method,
    });
  assert.equal(invoked.length, before);
});

test("the lists are asked for once, and again after a failed load", async () => {
  const lists = { model_tools: ["render_ui"], page_operations: ["read_file"] };
  let asked = 0;
  let failing = true;
  const commands = {
    tool_lists: async () => {
      asked++;
      if (failing) throw "Not signed in.";
      return lists;
    },
  };
  await assert.rejects(toolLists(commands), (e) => e === "Not signed in.");
  failing = false;
  const [one, two] = await Promise.all([toolLists(commands), toolLists(commands)]);
  assert.equal(one, lists);
  assert.equal(two, lists);
  assert.equal((await toolLists(commands)).page_operations[0], "read_file");
  assert.equal(asked, 2);
});

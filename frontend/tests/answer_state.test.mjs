// The conversation column follows the person's sending and the turn's
// events in order: each request keeps its own answer and error, the steps
// of a reply stay apart (the final text replaces only the last step), tool
// calls are quiet lines, a cancel marks the running answer stopped, a
// refused send leaves no entry and Retry sends the request again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const source = (
  await build({ entryPoints: ["frontend/src/answer/answer_state.ts"], bundle: true, format: "esm", write: false })
).outputFiles[0].text;
const { conversationStep, emptyConversation, errorPieces } = await import(
  "data:text/javascript," + encodeURIComponent(source)
);

const THINKING = "Thinking\u2026";
const ev = (name, payload = {}) => ({ kind: "event", name: `agent://${name}`, payload });
const send = (request) => ({ kind: "send", request, args: { text: request } });
const run = (actions, from = emptyConversation) => actions.reduce(conversationStep, from);
const view = (c) =>
  c.turns.map((t) => ({
    request: t.request,
    parts: t.parts.map((p) => p.text ?? `[${p.label}]`),
    state: t.state,
    error: t.error,
  }));

test("a reply's steps stay apart and the final text replaces only the last step", () => {
  const c = run([
    send("a tea timer"),
    ev("activity", { label: THINKING }),
    ev("delta", { text: "I'll build " }),
    ev("delta", { text: "it." }),
    ev("activity", { label: "Building the interface\u2026" }),
    ev("activity", { label: THINKING }),
    ev("delta", { text: "Your tea timer" }),
    ev("done", { text: "Your tea timer is ready.", rendered: true }),
  ]);
  assert.deepEqual(view(c), [
    {
      request: "a tea timer",
      parts: ["I'll build it.", "[Building the interface\u2026]", "Your tea timer is ready."],
      state: "done",
      error: "",
    },
  ]);
  // A last step with no text of its own: the done text is added, nothing replaced.
  const toolLast = run([
    send("x"),
    ev("delta", { text: "Working." }),
    ev("activity", { label: "Reading\u2026" }),
    ev("done", { text: "" }),
  ]);
  assert.deepEqual(view(toolLast)[0].parts, ["Working.", "[Reading\u2026]"]);
  // A page taken out of the final text leaves no empty step.
  const pageOnly = run([send("x"), ev("delta", { text: "<html>…" }), ev("done", { text: "" })]);
  assert.deepEqual(view(pageOnly)[0].parts, []);
});

test("each request keeps its own answer and error; events of another turn never touch an earlier one", () => {
  const c = run([
    send("one"),
    ev("done", { text: "First." }),
    send("two"),
    ev("error", { message: "529 busy" }),
    send("three"),
    ev("delta", { text: "Third." }),
  ]);
  assert.deepEqual(view(c), [
    { request: "one", parts: ["First."], state: "done", error: "" },
    { request: "two", parts: [], state: "error", error: "529 busy" },
    { request: "three", parts: ["Third."], state: "running", error: "" },
  ]);
});

test("cancel marks the running answer stopped and keeps what came; late pieces are dropped", () => {
  const c = run([send("x"), ev("delta", { text: "Partly " }), ev("cancelled"), ev("delta", { text: "late" })]);
  assert.deepEqual(view(c), [{ request: "x", parts: ["Partly "], state: "stopped", error: "" }]);
  // With nothing running, cancel changes nothing.
  assert.equal(run([ev("cancelled")], c), c);
});

test("a refused send leaves no entry; Retry clears the error and moves the request last", () => {
  const refused = run([send("x"), { kind: "refused", id: 1 }]);
  assert.deepEqual(refused.turns, []);
  const failed = run([send("a"), ev("error", { message: "529 busy" }), send("b"), ev("done", { text: "B." })]);
  const retried = run([{ kind: "retry", id: 1 }, ev("done", { text: "A." })], failed);
  assert.deepEqual(view(retried), [
    { request: "b", parts: ["B."], state: "done", error: "" },
    { request: "a", parts: ["A."], state: "done", error: "" },
  ]);
  const again = run(
    [
      { kind: "retry", id: 1 },
      { kind: "retry_refused", id: 1, error: "Still working" },
    ],
    failed,
  );
  assert.equal(view(again).at(-1).error, "Still working");
});

test("a finished turn lets go of what was sent; a failed one keeps it for Retry", () => {
  const picture = { name: "photo.png", media_type: "image/png", data: "A".repeat(100_000) };
  const sent = (request) => ({ kind: "send", request, args: { text: request, images: [picture] } });
  const c = run([
    sent("one"),
    ev("done", { text: "Done." }),
    sent("two"),
    ev("delta", { text: "Half" }),
    ev("cancelled"),
    sent("three"),
    ev("error", { message: "Busy" }),
  ]);
  assert.deepEqual(
    c.turns.map((t) => [t.state, t.args === null]),
    [
      ["done", true],
      ["stopped", true],
      ["error", false],
    ],
  );
  assert.equal(c.turns[2].args.images[0], picture);
});

test("a turn started elsewhere gets an entry without a request; a fresh start keeps only the running one", () => {
  const c = run([send("a"), ev("done", { text: "A." }), ev("done", { text: "Opened from your library." })]);
  assert.deepEqual(view(c)[1], { request: null, parts: ["Opened from your library."], state: "done", error: "" });
  const fresh = run([send("b"), ev("fresh", { prompt: "b" })], c);
  assert.deepEqual(
    view(fresh).map((t) => t.request),
    ["b"],
  );
  assert.deepEqual(run([{ kind: "clear" }], fresh), emptyConversation);
});

test("an error names its command words as buttons", () => {
  assert.deepEqual(errorPieces("Type /model-login to choose one.", ["/model-login", "/model"]), [
    { text: "Type ", word: false },
    { text: "/model-login", word: true },
    { text: " to choose one.", word: false },
  ]);
  assert.deepEqual(errorPieces("see /models or x/model", ["/model"]), [
    { text: "see /models or x/model", word: false },
  ]);
});

test("a provider's refusal reads as what happened and what to do, its own words kept beside", async () => {
  const { readableError } = await import(
    "data:text/javascript," +
      encodeURIComponent(
        (
          await build({
            entryPoints: ["frontend/src/answer/readable_error.ts"],
            bundle: true,
            format: "esm",
            write: false,
          })
        ).outputFiles[0].text,
      )
  );
  const cases = [
    [
      "401 invalid x-api-key",
      /refused the API key\. Type \/model-login to set a key\.$/,
      "The provider said: invalid x-api-key",
    ],
    ["429 slow down", /limiting requests/, "The provider said: slow down"],
    ["500 internal", /had a problem \(500\)/, "The provider said: internal"],
    [
      "No provider configured. Type /model-login to choose one.",
      /^No provider configured\. Type \/model-login to choose one\.$/,
      "",
    ],
    ["418 teapot", /^418 teapot$/, ""],
  ];
  for (const [message, text, detail] of cases) {
    const readable = readableError(message);
    assert.match(readable.text, text, message);
    assert.equal(readable.detail, detail, message);
  }
});

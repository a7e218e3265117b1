// What a line typed in the message box becomes: the typed forms set their
// request's flags and never reach the model as text (but /like-app, whose
// mention the model's note refers to); a word that reads as a command and
// is none is caught with the nearest commands; a path is a request; the
// command list fits what was typed, and after "/like-app " lists the apps.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const load = async (entry) =>
  import(
    "data:text/javascript," +
      encodeURIComponent(
        (await build({ entryPoints: [entry], bundle: true, format: "esm", write: false })).outputFiles[0].text,
      )
  );
const { readRequestLine } = await load("frontend/src/lib/request_flags.ts");
const { requestArgs } = await load("frontend/src/lib/request.ts");
const words = await load("frontend/src/settings/command_words.ts");

const TITLES = ["Tea timer", "Tea timer pro", "Plant log"];
const flags = (line, previous = null) => {
  const read = readRequestLine(line, previous, TITLES);
  if (!read.ok) return { usage: read.usage };
  const { text, skipCache, stats, inWindow, window, place, likeApps } = read.flags;
  return { text, skipCache, stats, inWindow, window, place, likeApps };
};
const none = { skipCache: false, stats: false, inWindow: false, window: 0, place: null, likeApps: [] };

test("typed forms set their flags", () => {
  const cases = [
    ["a tea timer", { ...none, text: "a tea timer" }],
    ["/rebuild", { ...none, text: "a clock", skipCache: true }, "a clock"],
    ["/rebuild a calendar", { ...none, text: "a calendar", skipCache: true }, "a clock"],
    ["/rebuild", { usage: "rebuild" }],
    ["/stats", { ...none, text: "/stats", stats: true }],
    ["/w a clock", { ...none, text: "a clock", inWindow: true }],
    ["a clock /w", { ...none, text: "a clock", inWindow: true }],
    ["/w 2 make it red", { ...none, text: "make it red", window: 2 }],
    ["/w below 1 a clock", { ...none, text: "a clock", inWindow: true, place: { beside: 1, side: "below" } }],
    ["/w", { usage: "w" }],
    ["/w 2", { usage: "w" }],
    // The longest saved title the line begins with is the name, whatever its case.
    [
      "/like-app tea timer pro but green",
      { ...none, text: "/like-app tea timer pro but green", likeApps: ["tea timer pro"] },
    ],
    ["/like-app Plant log", { ...none, text: "/like-app Plant log", likeApps: ["Plant log"] }],
    ["/like-app my notes: in blue", { ...none, text: "/like-app my notes: in blue", likeApps: ["my notes"] }],
    ["/like-app", { usage: "like_app" }],
    ["/etc/hosts what is it", { ...none, text: "/etc/hosts what is it" }],
  ];
  for (const [line, want, previous] of cases) assert.deepEqual(flags(line, previous), want, line);
});

test("a /stats request sends no theme; others send the look", () => {
  const stats = requestArgs(readRequestLine("/stats", null, []).flags, [], "en");
  assert.deepEqual([stats.stats, stats.theme, stats.skipCache], [true, null, false]);
  const plain = requestArgs("a clock", ["err"], "de");
  assert.equal(typeof plain.theme, "string");
  assert.deepEqual([plain.text, plain.widgetErrors, plain.language, plain.likeApps], ["a clock", ["err"], "de", []]);
});

test("what reads as a command, what is a path, and the nearest commands", () => {
  for (const [word, command, known] of [
    ["/frob", true, false],
    ["/rebuild", true, true],
    ["/Settings", true, false],
    ["/etc/hosts", false, false],
    ["/2", false, false],
  ]) {
    assert.equal(words.COMMAND_WORD.test(word), command, word);
    assert.equal(words.isKnownCommand(word), known, word);
  }
  assert.equal(words.closestCommands("/setings")[0], "/settings");
  assert.equal(words.closestCommands("/rebild")[0], "/rebuild");
  assert.equal(words.closestCommands("/frob").length, 3);
});

test("the list fits what was typed, and after /like-app lists the saved apps", () => {
  const all = words.suggestionsFor("/", TITLES);
  assert.equal(all.length, words.TYPED_COMMANDS.length);
  assert.ok(
    all.every((s) => s.detail && !s.detail.startsWith("command.")),
    "every command has its usage",
  );
  const re = words.suggestionsFor("/re", TITLES);
  assert.equal(re[0].completion, "/rebuild ");
  assert.equal(words.suggestionsFor("/settings", TITLES)[0].completion, "/settings");
  assert.deepEqual(words.suggestionsFor("a clock", TITLES), []);
  assert.deepEqual(
    words.suggestionsFor("/like-app ", TITLES).map((s) => s.completion),
    ["/like-app Tea timer ", "/like-app Tea timer pro ", "/like-app Plant log "],
  );
  assert.deepEqual(
    words.suggestionsFor("/like-app pla", TITLES).map((s) => s.label),
    ["Plant log"],
  );
});

// The SoundFonts card in jsdom over a scripted back end: each row offers
// what its state allows, a download another window started shows its bar,
// one above 100 MiB asks first, a cancelled one shows no error, a failed one
// says so in the card's words, and the fonts' sizes are written as the card
// writes them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, until } from "./support/dom.mjs";

const entry = `
  import { openSoundfontsCard, formatSoundfontSize, soundfontError } from "./frontend/src/cards/soundfonts/soundfonts_card";
  import { commandsOver } from "./frontend/src/lib/api";
  window.sf = { openSoundfontsCard, formatSoundfontSize, soundfontError, commandsOver };
`;
const bundle = await bundleForPage(entry);

const font = (id, more = {}) => ({
  id,
  name: id,
  author: "",
  about: "",
  size: 0,
  license: "",
  kind: "curated",
  downloaded: false,
  current: false,
  ...more,
});
const builtin = font("super-small", {
  name: "Super Small 'Font",
  author: "Doskel",
  size: 15432,
  license: "CC BY 4.0",
  license_url: "https://creativecommons.org/licenses/by/4.0/",
  kind: "builtin",
  downloaded: true,
  current: true,
});

async function page(answers) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const calls = [];
  const commands = window.sf.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    return typeof answer === "function" ? answer(args) : answer;
  });
  const listeners = {};
  const listen = (name, callback) => {
    listeners[name] = callback;
    return () => delete listeners[name];
  };
  await window.sf.openSoundfontsCard(commands, listen);
  await settle();
  const $ = (css) => window.document.querySelector(css);
  const texts = (css) => [...window.document.querySelectorAll(css)].map((e) => e.textContent);
  const click = async (css) => {
    $(css).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    await settle();
  };
  const actions = (id) => texts(`.sf-row[data-id="${id}"] .sf-actions > *`);
  return { window, calls, listeners, $, texts, click, actions };
}

test("each row offers what its state allows, and another window's download shows its bar", async () => {
  const p = await page({
    soundfonts_list: {
      fonts: [
        builtin,
        font("grand", { size: 32319396, url: "https://h/g.sf2", downloaded: true }),
        font("organ", { size: 2000, url: "https://h/o.sf2" }),
        font("linkless"),
        font("added-0123456789ab", { kind: "added", url: "https://h/m.sf2" }),
        font("added-ba9876543210", { kind: "added", downloaded: true, size: 5 }),
        font("busy", { url: "https://h/b.sf2" }),
      ],
      downloading: ["busy"],
    },
  });
  assert.deepEqual(p.actions("super-small"), ["In use"]);
  assert.ok(p.$('.sf-row[data-id="super-small"]').classList.contains("is-current"));
  assert.equal(
    p.$('.sf-row[data-id="super-small"] .sf-about').textContent,
    "Tiny and always here: all 128 General MIDI instruments and a drum kit in 15 KB.",
  );
  assert.equal(p.$('.sf-row[data-id="super-small"] .sf-credits').textContent, "Doskel · 15 KB · CC BY 4.0 · License");
  assert.deepEqual(p.actions("grand"), ["Use", "Delete"]);
  assert.deepEqual(p.actions("organ"), ["Download (1 KB)"]);
  assert.deepEqual(p.actions("linkless"), []);
  assert.deepEqual(p.actions("added-0123456789ab"), ["Download", "Remove"]);
  assert.deepEqual(p.actions("added-ba9876543210"), ["Use", "Remove"]);
  // A download that another window started: an empty bar and what arrived.
  assert.equal(p.$('.sf-row[data-id="busy"] .sf-progress-text').textContent, "0 B");
  p.listeners["soundfont://progress"]({ id: "busy", done: 750, total: 1000 });
  await until(() => p.$('.sf-row[data-id="busy"] .sf-progress-text')?.textContent === "75%");
  p.listeners["soundfont://progress"]({ id: "busy", done: 3000, total: 1000 });
  await until(() => p.$('.sf-row[data-id="busy"] .sf-progress-text')?.textContent === "100%");
});

test("a large download asks first, a cancelled one shows no error, a failed one says so in the card's words", async () => {
  let finish;
  const big = font("big", { size: 104857601, url: "https://h/big.sf2" });
  const tiny = font("tiny", { size: 1000, url: "https://h/tiny.sf2" });
  const list = { fonts: [builtin, big, tiny], downloading: [] };
  const p = await page({
    soundfonts_list: list,
    soundfont_download: () =>
      new Promise((resolve, reject) => {
        finish = { resolve, reject };
      }),
    soundfont_cancel: null,
  });
  await p.click('.sf-row[data-id="big"] button[name=sf_download]');
  assert.equal(p.$(".dialog p").textContent, "big is 100 MB. Download it?");
  await p.click(".dialog button.default");
  assert.equal(p.calls.filter((c) => c.name === "soundfont_download").length, 0, "declining does nothing");

  await p.click('.sf-row[data-id="tiny"] button[name=sf_download]');
  assert.equal(p.$('.sf-row[data-id="tiny"] .sf-progress-text').textContent, "0%");
  await p.click('.sf-row[data-id="tiny"] button[name=sf_cancel]');
  assert.deepEqual(
    p.calls.filter((c) => c.name === "soundfont_cancel"),
    [{ name: "soundfont_cancel", args: { id: "tiny" } }],
  );
  finish.reject("Download cancelled.");
  await until(() => !p.$('.sf-row[data-id="tiny"] .sf-progress'));
  assert.equal(p.$(".card-error"), null);
  assert.equal(p.$(".toast"), null);

  await p.click('.sf-row[data-id="tiny"] button[name=sf_download]');
  finish.reject("The downloaded file is not the one expected; it may have changed at its source.");
  await until(() => p.$(".card-error"));
  assert.equal(
    p.$(".card-error").textContent,
    "The downloaded file is not the expected one; it may have changed at its source. Nothing was kept.",
  );
  assert.equal(p.$(".toast").textContent, "tiny could not be downloaded.");
});

test("sizes and the back end's refusals in the card's words", async () => {
  const p = await page({ soundfonts_list: { fonts: [builtin], downloading: [] } });
  const { formatSoundfontSize, soundfontError } = p.window.sf;
  assert.deepEqual([0, 1023, 1024, 1048575, 1048576, 1073741823, 1073741824, 2147483648].map(formatSoundfontSize), [
    "0 B",
    "1,023 B",
    "1 KB",
    "1,023 KB",
    "1 MB",
    "1,023 MB",
    "1.0 GB",
    "2.0 GB",
  ]);
  const cases = [
    ["Could not download the SoundFont: 404 Not Found", "Could not download the SoundFont: 404 Not Found"],
    ["This SoundFont is larger than 2 GB.", "This SoundFont is larger than 2 GB."],
    ["The built-in SoundFont cannot be deleted.", "The built-in SoundFont cannot be deleted."],
    ["Something else entirely.", "Something else entirely."],
  ];
  for (const [answer, shown] of cases) assert.equal(soundfontError(answer), shown, answer);
});

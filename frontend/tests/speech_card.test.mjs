// The Speech card in jsdom over a scripted back end: the row buttons follow
// each row's state, a download another window started shows its bar at once,
// a large download asks first, a cancelled one shows no error, a link added
// starts its download, and the card puts the back end's refusals in its own
// words.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { bundleForPage, settle, until } from "./support/dom.mjs";

const entry = `
  import { openSpeechCard } from "./frontend/src/cards/speech/speech_card";
  import { speechErrorWords, offerFlash } from "./frontend/src/cards/speech/speech_words";
  import { commandsOver } from "./frontend/src/lib/api";
  window.speech = { openSpeechCard, commandsOver, speechErrorWords, offerFlash };
`;
const bundle = await bundleForPage(entry);

const row = (id, more = {}) => ({
  id,
  name: id,
  about: "",
  size: 0,
  url: "https://models.test/" + id,
  sha256: "",
  license: "",
  languages: "",
  installed: false,
  current: false,
  partial: 0,
  added: false,
  ...more,
});
const view = (models, voices = [], more = {}) => ({ models, downloading: [], voices, disk_used: 0, ...more });

async function page(answers) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  window.eval(bundle);
  const calls = [];
  const commands = window.speech.commandsOver(async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const answer = answers[name];
    if (answer === undefined) throw new Error(`unexpected ${name}`);
    return typeof answer === "function" ? answer(args) : answer;
  });
  await window.speech.openSpeechCard(commands);
  await settle();
  const $ = (css) => window.document.querySelector(css);
  const texts = (css) => [...window.document.querySelectorAll(css)].map((e) => e.textContent);
  const click = async (css) => {
    $(css).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
    await settle();
  };
  const emit = async (name, payload) => {
    const data = { doskel: "event", name, payload };
    window.dispatchEvent(new window.MessageEvent("message", { data, origin: window.location.origin, source: window }));
    await settle();
  };
  return { window, calls, $, texts, click, emit };
}

test("each row offers what its state allows, and another window's download shows its bar", async () => {
  const p = await page({
    speech_list: view(
      [
        row("whisper-tiny", { installed: true, current: true, size: 77691713, languages: "multi", license: "MIT" }),
        row("whisper-base", { size: 147951465, partial: 73975732 }),
        row("whisper-small", { size: 487601967 }),
        row("added-0123456789ab", { added: true, url: "https://host.test/m.bin" }),
        row("added-ba9876543210", { added: true, url: "", installed: true }),
      ],
      [row("piper-pt-br-faber", { installed: true, languages: "pt-BR", size: 2048 })],
      { downloading: ["whisper-small"], disk_used: 0 },
    ),
  });
  const buttons = (id) => p.texts(`.speech-row[data-id="${id}"] button, .speech-row[data-id="${id}"] .speech-badge`);
  assert.deepEqual(buttons("whisper-tiny"), ["In use", "Delete"]);
  assert.ok(p.$('.speech-row[data-id="whisper-tiny"]').classList.contains("current"));
  assert.deepEqual(buttons("whisper-base"), ["Resume (50%)", "Delete"]);
  assert.deepEqual(buttons("whisper-small"), ["Cancel"]);
  assert.ok(p.$('.speech-row[data-id="whisper-small"] progress'));
  assert.deepEqual(buttons("added-0123456789ab"), ["Download", "Remove"]);
  assert.equal(p.$('.speech-row[data-id="added-0123456789ab"] .speech-about').textContent, "Added from host.test.");
  assert.deepEqual(buttons("added-ba9876543210"), ["Use", "Remove"]);
  assert.equal(p.$('.speech-row[data-id="added-ba9876543210"] .speech-about').textContent, "Added from a file.");
  assert.equal(
    p.$('.speech-row[data-id="whisper-tiny"] .speech-about').textContent,
    "The smallest: quick on any device, fine for clear speech, many languages.",
  );
  assert.equal(p.$('.speech-row[data-id="whisper-tiny"] .speech-detail').textContent, "74 MB · Multilingual · MIT");
  assert.equal(
    p.$('.speech-row[data-id="piper-pt-br-faber"] .speech-detail').textContent,
    "2 KB · Brazilian Portuguese",
  );
  assert.deepEqual(buttons("system"), ["In use"]);
  assert.equal(p.$(".speech-disk").textContent, "No models downloaded.");

  // Progress of that download moves its bar; its end drops it and reloads.
  await p.emit("speech://progress", { id: "whisper-small", done: 243800983, total: 487601967 });
  // The bar is drawn on the card's next render: wait for it rather than a time.
  await until(() => p.$('.speech-row[data-id="whisper-small"] progress')?.value === 50);
  await p.emit("speech://finished", { id: "whisper-small" });
  await until(() => !p.$('.speech-row[data-id="whisper-small"] progress'));
  assert.equal(p.calls.filter((c) => c.name === "speech_list").length, 2);
});

test("a large download asks first, a cancelled one shows no error, a failed one says so in the card's words", async () => {
  let finish;
  const p = await page({
    speech_list: view([row("whisper-small", { size: 487601967 }), row("tiny", { size: 1000 })]),
    speech_download: () =>
      new Promise((resolve, reject) => {
        finish = { resolve, reject };
      }),
    speech_cancel: null,
  });
  await p.click('.speech-row[data-id="whisper-small"] button[name=speech_download]');
  assert.equal(p.$(".question h3").textContent, "whisper-small is 465 MB. Download it?");
  await p.click(".question button[name=cancel]");
  assert.equal(p.calls.filter((c) => c.name === "speech_download").length, 0, "declining does nothing");

  await p.click('.speech-row[data-id="tiny"] button[name=speech_download]');
  assert.ok(p.$('.speech-row[data-id="tiny"] progress'));
  await p.click('.speech-row[data-id="tiny"] button[name=speech_cancel]');
  assert.deepEqual(p.calls.at(-1), { name: "speech_cancel", args: { id: "tiny" } });
  finish.reject("Download cancelled.");
  await until(() => !p.$('.speech-row[data-id="tiny"] progress'));
  assert.equal(p.$(".card-error"), null);

  await p.click('.speech-row[data-id="tiny"] button[name=speech_download]');
  finish.reject("The downloaded file is not the one expected; it may have changed at its source.");
  await until(() => p.$(".card-error"));
  assert.equal(
    p.$(".card-error").textContent,
    "The downloaded file is not the expected one; it may have changed at its source. Nothing was kept.",
  );
  assert.equal(p.$(".toast").textContent, "tiny could not be downloaded.");
});

test("a link added starts its download; a bad one is refused in the card's words", async () => {
  const added = row("added-0123456789ab", { name: "m", size: 0 });
  const p = await page({
    speech_list: view([]),
    speech_add_link: ({ url }) => {
      if (!url.startsWith("https://")) throw "Not a valid address: " + url;
      return [view([added]), added.id];
    },
    speech_download: view([{ ...added, installed: true, current: true }]),
  });
  const field = p.$(".speech-add[data-kind=listen] input[name=speech_link]");
  assert.equal(p.window.document.activeElement, field, "the link field has the focus");
  const add = async (text, { enter = false } = {}) => {
    field.value = text;
    field.dispatchEvent(new p.window.Event("input", { bubbles: true }));
    await settle();
    if (enter) {
      field.dispatchEvent(new p.window.KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await settle();
    } else {
      await p.click(".speech-add[data-kind=listen] button[name=speech_add_link]");
    }
  };
  await add("host/m.bin", { enter: true });
  assert.equal(p.$(".card-error").textContent, "That is not a web link (http or https).");
  await add("https://host.test/m.bin");
  await until(() => p.calls.some((c) => c.name === "speech_download"));
  assert.deepEqual(p.calls.at(-1), { name: "speech_download", args: { id: added.id } });
  await until(() => p.$(".toast")?.textContent === "m downloaded.");
  assert.equal(field.value, "");
});

test("a page's offered download flashes its progress, its end and its failure", async () => {
  const p = await page({ speech_list: view([]) });
  const { offerFlash, speechErrorWords } = p.window.speech;
  assert.deepEqual(
    { ...offerFlash({ name: "Tiny", done: 262144, total: 1048576 }) },
    {
      text: "Downloading Tiny: 25%",
      error: false,
    },
  );
  assert.deepEqual(
    { ...offerFlash({ name: "Tiny", done: 10, total: 10 }) },
    { text: "Tiny downloaded.", error: false },
  );
  assert.deepEqual(
    { ...offerFlash({ name: "Tiny", error: "Could not download the speech model: HTTP 404" }) },
    {
      text: "Could not download the speech model: HTTP 404",
      error: true,
    },
  );
  assert.equal(speechErrorWords("This speech model is larger than 4 GB."), "This model is larger than 4 GB.");
  assert.equal(speechErrorWords("No speech model by that name."), "No speech model by that name.");
});

test("adding a file holds the form until it answers; removing and deleting ask first", async () => {
  const voice = row("added-0123456789ab", { name: "Piper Test", url: "", added: true, installed: true });
  const tiny = row("whisper-tiny", { name: "Whisper Tiny", installed: true });
  let picked;
  const p = await page({
    speech_list: view([tiny]),
    speech_add_file: () => new Promise((resolve, reject) => (picked = { resolve, reject })),
    speech_delete: ({ id }) => view(id === tiny.id ? [{ ...tiny, installed: false }] : [tiny]),
  });
  const form = '.speech-add[data-kind="speak"]';
  const held = () => [...p.window.document.querySelectorAll(`${form} input, ${form} button`)].map((e) => e.disabled);
  await p.click(`${form} button[name=speech_add_file]`);
  assert.deepEqual(p.calls.at(-1), { name: "speech_add_file", args: { kind: "speak" } });
  assert.deepEqual(held(), [true, true, true]);
  picked.resolve(null);
  await until(() => !held()[0]);
  assert.equal(p.$(".toast"), null, "a cancelled dialog changes nothing");

  await p.click(`${form} button[name=speech_add_file]`);
  picked.reject("The voice's .onnx.json file must be next to its .onnx file.");
  await until(() => p.$(".card-error"));
  assert.equal(
    p.$(".card-error").textContent,
    "A Piper voice comes with an .onnx.json file, which must be next to its .onnx file (for a link, at the same address with .json added).",
  );
  await p.click(`${form} button[name=speech_add_file]`);
  assert.equal(p.$(".card-error"), null, "a new try clears the error line");
  picked.resolve([view([tiny], [voice]), voice.id]);
  await until(() => p.$(".toast")?.textContent === "Piper Test added.");
  assert.deepEqual(held(), [false, false, false]);

  await p.click(`.speech-row[data-id="${voice.id}"] button[name=speech_remove]`);
  assert.equal(p.$(".dialog h3").textContent, "Remove Piper Test from the list and delete its files?");
  await p.click(".dialog button.default");
  assert.ok(!p.calls.some((c) => c.name === "speech_delete"), "declining removes nothing");
  await p.click(`.speech-row[data-id="${voice.id}"] button[name=speech_remove]`);
  await p.click(".dialog button.danger");
  await until(() => !p.$(`.speech-row[data-id="${voice.id}"]`));
  assert.deepEqual(p.calls.at(-1), { name: "speech_delete", args: { id: voice.id } });

  await p.click('.speech-row[data-id="whisper-tiny"] button[name=speech_delete]');
  assert.equal(p.$(".dialog h3").textContent, "Delete the downloaded Whisper Tiny? You can download it again later.");
  await p.click(".dialog button.danger");
  await until(() => !p.$('.speech-row[data-id="whisper-tiny"] button[name=speech_delete]'));
  assert.deepEqual(p.calls.at(-1), { name: "speech_delete", args: { id: "whisper-tiny" } });
});

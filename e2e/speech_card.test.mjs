// The /speech card in the real window, light and dark, against a download
// site of the test's own: with nothing downloaded it says so and the system's
// voices are in use; a listening model downloads with its bar and Cancel
// and becomes the one in use; "Use" on a voice moves the badge from the
// system's voices; the link field has the focus and Escape closes the card.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { screenshotDir, startApp } from "./support/driver.mjs";
import { startSpeechFiles } from "./support/speech_files.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const models = join(dirname(process.env.DOSKEL_BINARY), "..", "native", "test_models");
const whisper = readFileSync(join(models, "whisper-multilingual.bin"));

const catalogue = (files) => ({
  listening:
    `[[model]]\nid = "whisper-tiny"\nname = "Whisper Tiny"\nsize = ${whisper.length}\n` +
    `url = "${files.serve("/tiny.bin", whisper, "slow")}"\n` +
    `sha256 = "${createHash("sha256").update(whisper).digest("hex")}"\nlicense = "MIT"\nlanguages = "multi"\n` +
    `[[model]]\nid = "whisper-base"\nname = "Whisper Base"\nsize = 147951465\nurl = "${files.base}/base.bin"\n` +
    `sha256 = "${"0".repeat(64)}"\nlicense = "MIT"\nlanguages = "multi"\n` +
    `[[model]]\nid = "whisper-base-en"\nname = "Whisper Base (English)"\nsize = 147964211\n` +
    `url = "${files.base}/base-en.bin"\nsha256 = "${"0".repeat(64)}"\nlicense = "MIT"\nlanguages = "en"\n`,
  voices:
    `[[model]]\nid = "kokoro-int8"\nname = "Kokoro"\nsize = 132537364\nurl = "${files.base}/kokoro.tar.bz2"\n` +
    `sha256 = "${"0".repeat(64)}"\nlicense = "Apache-2.0"\nlanguages = "en,zh"\n` +
    `[[model]]\nid = "piper-en-gb-slate"\nname = "Piper Slate"\nsize = 64771082\n` +
    `url = "${files.base}/slate.tar.bz2"\nsha256 = "${"0".repeat(64)}"\nlicense = "CC0-1.0"\nlanguages = "en-GB"\n`,
});

for (const scheme of ["light", "dark"]) {
  describe(`the speech card (${scheme})`, () => {
    let app;
    let files;
    let home;
    before(async () => {
      files = await startSpeechFiles();
      home = mkdtempSync(join(tmpdir(), "doskel-e2e-"));
      app = await startApp({ scheme, home });
      const set = await app.invoke("automation_speech_catalogues", catalogue(files));
      assert.equal(set.ok, true, JSON.stringify(set));
    });
    after(async () => {
      await app?.close();
      await files?.close();
    });

    const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
    const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
    const click = async (css) => app.post(`/element/${await find(css)}/click`);
    const keys = (...values) =>
      app.post("/actions", {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: values.flatMap((value) => [
              { type: "keyDown", value },
              { type: "keyUp", value },
            ]),
          },
        ],
      });
    const settle = () =>
      app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
    const shot = async (name) => {
      await settle();
      await app.screenshot(join(screenshotDir, `speech-${name}-${scheme}.png`));
    };
    const text = (css) => app.run("return document.querySelector(args[0])?.textContent ?? null;", css);
    const row = (id) => `.speech-card .speech-row[data-id="${id}"]`;
    const toastSays = (words) =>
      app.waitFor(
        `return [...document.querySelectorAll('.toast')].some((t) => t.textContent === ${JSON.stringify(words)});`,
      );

    test("with nothing downloaded the system's voices are in use and the link field has the focus", async () => {
      await type("textarea[name=line]", "/speech" + ENTER);
      await app.waitFor("return !!document.querySelector('.speech-card .speech-disk');");
      assert.equal(await text(".speech-card .speech-disk"), "No models downloaded.");
      assert.equal(await text(`${row("system")} .speech-name`), "System voices");
      assert.equal(await text(`${row("system")} .speech-badge`), "In use");
      assert.match(await text(`${row("whisper-tiny")} button[name=speech_download]`), /^Download \(\d+ (KB|MB)\)$/);
      assert.equal(await text(`${row("whisper-base")} .speech-detail`), "141 MB · Multilingual · MIT");
      assert.equal(await text(`${row("whisper-base-en")} .speech-detail`), "141 MB · English only · MIT");
      assert.equal(await text(`${row("kokoro-int8")} .speech-detail`), "126 MB · English and Chinese · Apache-2.0");
      assert.equal(
        await app.run(
          "return document.activeElement?.closest('.speech-add')?.dataset.kind ?? document.activeElement?.tagName;",
        ),
        "listen",
      );
      await shot("empty");
      await keys(ESCAPE);
      await app.waitFor("return !document.querySelector('.speech-card');");
    });

    test("a download shows its bar and Cancel, then the model is in use", async () => {
      await type("textarea[name=line]", "/speech" + ENTER);
      await app.waitFor("return !!document.querySelector('.speech-card .speech-disk');");
      await click(`${row("whisper-tiny")} button[name=speech_download]`);
      // The site holds the rest of the file back: the bar stands part way.
      await app.waitFor(
        `return (document.querySelector(${JSON.stringify(row("whisper-tiny") + " progress")})?.value ?? 0) > 0;`,
      );
      assert.equal(await text(`${row("whisper-tiny")} button[name=speech_cancel]`), "Cancel");
      // A voice is put in place meanwhile; the end of the download shows it.
      const voice = join(home, "voices", "piper-en-gb-slate");
      mkdirSync(voice, { recursive: true });
      copyFileSync(join(models, "voices", "test-piper", "model.onnx"), join(voice, "model.onnx"));
      await shot("downloading");
      files.release();
      await toastSays("Whisper Tiny downloaded.");
      await app.waitFor(
        `return document.querySelector(${JSON.stringify(row("whisper-tiny") + " .speech-badge")})?.textContent === "In use";`,
      );
      assert.match(await text(".speech-card .speech-disk"), /^\d+ (KB|MB) used on this computer$/);

      await click(`${row("piper-en-gb-slate")} button[name=speech_use]`);
      await toastSays("Apps now speak with Piper Slate.");
      await app.waitFor(
        `return document.querySelector(${JSON.stringify(row("piper-en-gb-slate"))})?.classList.contains("current");`,
      );
      assert.equal(await text(`${row("system")} button[name=speech_use]`), "Use");
      assert.equal(await text(`${row("piper-en-gb-slate")} .speech-detail`), "62 MB · British English · CC0-1.0");
      await shot("card");
    });
  });
}

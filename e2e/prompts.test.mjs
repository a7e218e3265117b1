// The prompt library and the parts editor in the real window.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./support/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
let app;
before(async () => {
  app = await startApp();
});
after(() => app?.close());

const find = async (css) => (await app.post("/element", { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => app.post(`/element/${await find(css)}/click`);
// A real key press on whatever has the focus.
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
const type = async (css, text) => app.post(`/element/${await find(css)}/value`, { text });
const list = () => app.run("return window.doskelCall('list_system_prompts', {});");
const shown = () =>
  app.run("return [...document.querySelectorAll('.prompt-card .prompt-entry')].map((e) => e.dataset.id);");
// The card is settled when no command runs in it.
const settled = "!document.querySelector('.prompt-card fieldset').disabled";
let mine;

test("/prompt-select-system shows the automatic mode first, then every prompt", async () => {
  await type("textarea[name=line]", "/prompt-select-system" + ENTER);
  await app.waitFor("return document.querySelectorAll('.prompt-card .prompt-entry').length > 0;");
  assert.deepEqual(
    await shown(),
    (await list()).prompts.map((p) => p.id),
  );
  const order = await app.run(`const auto = document.querySelector('.prompt-card button[name=use_auto]');
    const first = document.querySelector('.prompt-card .prompt-entry');
    return [!!auto, auto.compareDocumentPosition(first) === Node.DOCUMENT_POSITION_FOLLOWING];`);
  assert.deepEqual(order, [true, true]);
  // Compact is in use; built-in prompts cannot be renamed or deleted.
  const compact = await app.run(`const row = document.querySelector('.prompt-entry[data-id=compact]');
    return [row.querySelector('button[name=use]').disabled, row.querySelector('button[name=rename]').disabled, row.querySelector('button[name=delete]').disabled];`);
  assert.deepEqual(compact, [true, true, true]);
});

test("creating Mine opens the editor with its seven parts; an edited part is saved and shown edited", async () => {
  await click(".prompt-card button[name=new_prompt]");
  await app.waitFor("return document.activeElement?.name === 'prompt_name';");
  await type(".prompt-card input[name=prompt_name]", "Mine" + ENTER);
  await app.waitFor("return document.querySelectorAll('.prompt-editor .prompt-part').length === 7;");
  assert.equal(await app.run("return document.querySelector('.prompt-editor h2').textContent;"), "Parts of Mine");
  mine = (await list()).prompts.at(-1).id;
  assert.match(mine, /^p-[0-9a-f]{12}$/);
  // The markers: a null value reads "set on each request".
  const markers = await app.run(
    "return [...document.querySelectorAll('.prompt-marker')].map((m) => [m.dataset.marker, m.querySelector('dd').textContent]);",
  );
  assert.equal(markers.length, 14);
  assert.deepEqual(
    markers.find(([name]) => name === "theme"),
    ["theme", "set on each request"],
  );
  assert.deepEqual(
    markers.find(([name]) => name === "os"),
    ["os", "linux"],
  );

  assert.equal(await app.run("return document.querySelector('.prompt-editor button[name=save]').disabled;"), true);
  await click(".prompt-part[data-block=themes] button[name=edit_part]");
  await app.waitFor("return !!document.querySelector('.prompt-part[data-block=themes] textarea');");
  await type(".prompt-part[data-block=themes] textarea", "Always use the person's colours. ");
  await app.waitFor("return !!document.querySelector('.prompt-part[data-block=themes] .prompt-mark-edited');");
  await click(".prompt-editor button[name=save]");
  // Drawn from the answer: the box closed, the part still marked edited.
  await app.waitFor(`return ${settled} && !document.querySelector('.prompt-part textarea');`);
  assert.equal(
    await app.run("return !!document.querySelector('.prompt-part[data-block=themes] .prompt-mark-edited');"),
    true,
  );
  assert.equal(await app.run("return document.querySelector('.prompt-editor button[name=save]').disabled;"), true);
  const saved = await app.run(`return window.doskelCall('get_prompt_parts', { id: ${JSON.stringify(mine)} });`);
  const themes = saved.parts.find((p) => p.block === "themes");
  assert.equal(themes.edited, true);
  assert.match(themes.text, /Always use the person's colours\. /);
  assert.equal(saved.parts.filter((p) => p.edited).length, 1);
});

test("a save the command refuses shows its text and keeps the parts being edited", async () => {
  // After a removal the focus is on the next part's button, so Enter goes on removing.
  await click(".prompt-part button[name=remove_part]");
  for (let left = 6; left > 0; left--) {
    await app.waitFor(`return document.querySelectorAll('.prompt-part').length === ${left};`);
    assert.equal(await app.run("return document.activeElement.name;"), "remove_part");
    await press(ENTER);
  }
  await app.waitFor("return document.querySelectorAll('.prompt-part').length === 0;");
  assert.equal(await app.run("return document.activeElement.name;"), "add_block");
  await click(".prompt-editor button[name=save]");
  await app.waitFor("return !!document.querySelector('.prompt-editor .card-error');");
  assert.equal(
    await app.run("return document.querySelector('.prompt-editor .card-error').textContent;"),
    "Could not save the system prompt: A system prompt cannot be empty.",
  );
  assert.equal(await app.run("return document.querySelectorAll('.prompt-part').length;"), 0);
  assert.equal(
    (await app.run(`return window.doskelCall('get_prompt_parts', { id: ${JSON.stringify(mine)} });`)).parts.length,
    7,
  );
  // Leaving asks before the changes go.
  await click(".prompt-editor button[name=back]");
  await app.waitFor("return !!document.querySelector('[role=alertdialog]');");
  await click("[role=alertdialog] .button.danger");
});

test("the library then lists Mine, a blank new name is refused, and use makes Mine the default", async () => {
  await app.waitFor(
    `return document.querySelector('.prompt-card .prompt-entry:last-child')?.dataset.id === ${JSON.stringify(mine)};`,
  );
  assert.equal(
    await app.run("return document.querySelector('.prompt-entry:last-child .prompt-name').textContent;"),
    "Mine",
  );

  await click(`.prompt-entry[data-id=${mine}] button[name=rename]`);
  await app.waitFor("return document.activeElement?.name === 'prompt_name';");
  await app.run(
    "const box = document.activeElement; box.value = '   '; box.dispatchEvent(new Event('input', { bubbles: true }));",
  );
  await click(".prompt-card button[name=confirm_name]");
  await app.waitFor("return !!document.querySelector('.prompt-card .card-error');");
  assert.equal(
    await app.run("return document.querySelector('.prompt-card .card-error').textContent;"),
    "Give the prompt a name.",
  );
  assert.equal((await list()).prompts.at(-1).name, "Mine");
  await click(".prompt-card button[name=cancel_name]");

  await click(`.prompt-entry[data-id=${mine}] button[name=use]`);
  await app.waitFor(
    `return ${settled} && document.querySelector('.prompt-entry[data-id=${mine}] button[name=use]').disabled;`,
  );
  const after = await list();
  assert.deepEqual(
    after.prompts.filter((p) => p.default).map((p) => p.id),
    [mine],
  );
  assert.equal(after.auto, false);
  assert.equal(await app.run("return !!document.querySelector('.prompt-card .card-error');"), false);
});

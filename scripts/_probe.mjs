import { startApp } from "../e2e/support/driver.mjs";
import { startAnthropic, textReply } from "../e2e/support/anthropic_double.mjs";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const anthropic = await startAnthropic();
const app = await startApp({
  env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
  config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
});
try {
  await app.run(`window.__probe = {}; window.addEventListener('message', (e) => { const m = e.data; if (m && m.doskel) { const k = m.doskel + ':' + (m.name ?? ''); const s = (window.__probe[k] ??= {n:0, bytes:0}); s.n++; s.bytes += JSON.stringify(m).length; } }); return null;`);
  const answer = "Here is a short answer with a little **markdown** and a list:\n\n- one\n- two\n\nDone. ".repeat(3);
  for (let turn = 0; turn < 5; turn++) {
    anthropic.reply(textReply(answer.match(/.{1,24}/gs)));
    const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
    await app.post(`/element/${box}/value`, { text: `question number ${turn + 1}, please answer` + "\uE007" });
    await app.waitFor(`const t = [...document.querySelectorAll('.conversation-turn')]; return t.length === ${turn + 1} && !t.at(-1).classList.contains('turn-running');`);
  }
  await app.run("await new Promise((r) => setTimeout(r, 500)); return null;");
  console.log(JSON.stringify(await app.run("return window.__probe;"), null, 1));
} finally { await app.close(); await anthropic.close(); }

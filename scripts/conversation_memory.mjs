// Memory over one long conversation in the real window: the program runs
// against the Anthropic stand-in, one request after another in the same
// task, and at each mark the resident and proportional set sizes of the
// program and of its web processes are printed, with the memory each
// allocated itself (anonymous). Run under a display:
//   DOSKEL_BINARY=build/app/doskel xvfb-run -a node scripts/conversation_memory.mjs 50 100 200
// Each question is typed by the driver, key by key. With IN_PAGE=1 the page
// itself sets each question and presses Enter between two marks, so the
// driver's own traffic (its key events, element look-ups and polls) is not
// counted in the growth a turn.
import { readdirSync, readFileSync } from "node:fs";
import { startApp } from "../e2e/support/driver.mjs";
import { startAnthropic, textReply } from "../e2e/support/anthropic_double.mjs";
import { programPid } from "../e2e/support/program_process.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const marks = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
if (marks.length === 0) marks.push(50, 100, 200);

const field = (pid, name) => {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8")
      .split("\n")
      .find((l) => l.startsWith(name + ":"));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
};
const parentOf = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
};
const webProcesses = (root) =>
  readdirSync("/proc")
    .filter((e) => /^\d+$/.test(e) && parentOf(Number(e)) === root)
    .map(Number)
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
      } catch {
        return false;
      }
    });

const anthropic = await startAnthropic();
const app = await startApp({
  env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
  config: `provider = "anthropic"\n\n[providers.anthropic]\nmodel = "claude-e2e"\nbase_url = "${anthropic.baseUrl}"\n`,
});
try {
  let pid = 0;
  try {
    pid = programPid(app);
  } catch {}
  const measure = async (turns) => {
    // Lets the page settle and collect what it let go of.
    await app.run("await new Promise((r) => setTimeout(r, 500)); return null;");
    const web = webProcesses(pid);
    const kib = (name) => ({
      program: field(pid, name),
      web: web.reduce((sum, p) => sum + field(p, name), 0),
    });
    const rss = kib("Rss");
    const pss = kib("Pss");
    // Only what the program allocated; Rss also counts the libraries' pages
    // as they are first touched.
    const anon = kib("Anonymous");
    const requestBytes = anthropic.requests().at(-1)?.body.length ?? 0;
    const nodes = await app.run("return document.getElementsByTagName('*').length;");
    console.log(
      JSON.stringify({
        turns,
        program_rss_kib: rss.program,
        web_rss_kib: rss.web,
        program_pss_kib: pss.program,
        program_anon_kib: anon.program,
        web_anon_kib: anon.web,
        web_pss_kib: pss.web,
        last_request_bytes: requestBytes,
        elements: nodes,
      }),
    );
  };
  await measure(0);
  const box = async () =>
    (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
  const answer = "Here is a short answer with a little **markdown** and a list:\n\n- one\n- two\n\nDone. ".repeat(3);
  const pieces = () => textReply(answer.match(new RegExp(`.{1,${process.env.PIECE ?? 24}}`, "gs")));
  let turn = 0;
  for (const mark of process.env.IN_PAGE ? marks : []) {
    for (let i = turn; i < mark; i++) anthropic.reply(pieces());
    await app.run(
      `window.__turnsDone = false;
       (async (from, to) => {
         const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
         for (let i = from; i < to; i++) {
           const box = document.querySelector("textarea[name=line]");
           setValue.call(box, "question number " + (i + 1) + ", please answer");
           box.dispatchEvent(new Event("input", { bubbles: true }));
           box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
           for (;;) {
             const t = document.querySelectorAll(".conversation-turn");
             if (t.length === i + 1 && !t[t.length - 1].classList.contains("turn-running")) break;
             await new Promise((r) => setTimeout(r, 20));
           }
         }
         window.__turnsDone = true;
       })(args[0], args[1]);
       return null;`,
      turn,
      mark,
    );
    // A few polls for the whole stretch, not one each turn.
    while (!(await app.run("return window.__turnsDone === true;"))) await new Promise((r) => setTimeout(r, 5000));
    turn = mark;
    await measure(turn);
  }
  for (const mark of process.env.IN_PAGE ? [] : marks) {
    for (; turn < mark; turn++) {
      anthropic.reply(pieces());
      await app.post(`/element/${await box()}/value`, { text: `question number ${turn + 1}, please answer` + ENTER });
      // One script text for every turn, the count as its argument: each new
      // text would stay compiled in the page and count as the page's growth.
      for (const end = Date.now() + 60_000; ;) {
        const ended = await app.run(
          `const t = [...document.querySelectorAll('.conversation-turn')];
           return t.length === args[0] && !t.at(-1).classList.contains('turn-running');`,
          turn + 1,
        );
        if (ended) break;
        if (Date.now() > end) throw new Error(`turn ${turn + 1} did not end`);
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    await measure(turn);
  }
  // The driver's own script calls, with no turn: what polling alone costs.
  const polls = Number(process.env.IDLE_POLLS ?? 0);
  if (polls > 0) {
    for (let i = 0; i < polls; i++) await app.run("return document.querySelectorAll('.conversation-turn').length;");
    await measure(`${turn} + ${polls} polls`);
  }
} finally {
  await app.close();
  await anthropic.close();
}

// Calls that wait, in the real window, against the model's double and real
// peers on 127.0.0.1: a plug-in whose host (a raw listener of the test's)
// takes the request and never answers, and an MCP server (the connector
// tests' fault server) whose `hang` tool never answers.
// - Four page calls waiting on their cards leave the turns' threads free: a
//   turn in another task reaches the model while the cards still wait, and
//   the page's fifth call is refused at once.
// - Escape during a connector call that never answers stops the call: the
//   next turn reaches the model while the MCP server is still running and
//   has been told `notifications/cancelled`, and while the plug-in's host
//   still has its request unanswered, well inside the plug-in client's own
//   30 s limit.
// - Quitting during such a call, a turn's or a page's (waiting on its card
//   or on the host), ends the program the orderly way, not by the forced
//   end the quit keeps for jobs that ignore their stop.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "./support/driver.mjs";
import { anthropicConfig } from "./support/attacker.mjs";
import { startAnthropic, textReply, toolReply } from "./support/anthropic_double.mjs";
import { programPid, timeToEnd } from "./support/program_process.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const FAULT_SERVER = join(process.cwd(), "app", "tests", "connectors", "mcp_fault_server.mjs");
const FORCED_END = "did not end in time at quit";
const TOO_MANY = "This page already has four calls waiting; try again when one of them has ended.";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls a test-side condition, for at most `ms`.
async function until(what, check, ms = 60000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A plug-in's host that takes each request and never answers; it notes
// the connections it holds.
async function startSilentHost() {
  const sockets = new Set();
  let taken = 0;
  const server = createServer((socket) => {
    taken += 1;
    sockets.add(socket);
    socket.on("data", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    port: server.address().port,
    taken: () => taken,
    open: () => sockets.size,
    close: () =>
      new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(done);
      }),
  };
}

// A data directory whose connectors are the silent host's plug-in "stall"
// and the fault server "faulty"; the server's lines go to `seen.log`.
function connectorHome(port) {
  const home = mkdtempSync(join(tmpdir(), "doskel-e2e-page-calls-"));
  const put = (sub, name, text) => {
    mkdirSync(join(home, "connectors", sub), { recursive: true });
    writeFileSync(join(home, "connectors", sub, name), text);
  };
  put(
    "stall",
    "connector.toml",
    `id = "stall"\nname = "Stall"\ndescription = "A host that never answers."\nversion = "1.0"\n` +
      `publisher = "Doskel tests"\nguide = "Waits."\nallowed_hosts = ["127.0.0.1"]\n\n` +
      `[[tools]]\nname = "wait"\ntitle = "Wait"\ndescription = "Waits for the host."\n[tools.http]\n` +
      `url = "http://127.0.0.1:${port}/wait"\n`,
  );
  put(
    "faulty",
    "mcp.toml",
    `id = "faulty"\nname = "Faulty"\ndescription = "A server that never answers its hang tool."\nversion = "1.0"\n` +
      `publisher = "Doskel tests"\ncommand = "node"\nargs = [${JSON.stringify(FAULT_SERVER)}, "plain"]\n\n` +
      `[env]\nMCP_SEEN_LOG = ${JSON.stringify(join(home, "seen.log"))}\n`,
  );
  return home;
}

async function approveConnectors(app) {
  const views = await app.run("return window.doskelCall('get_connectors', {});");
  for (const id of ["stall", "faulty"]) {
    const view = views.find((v) => v.id === id);
    assert.ok(view?.plugin, `the connector ${id} is loaded: ${JSON.stringify(views.map((v) => v.id))}`);
    await app.run("return window.doskelCall('approve_connector_plugin', args[0]);", { id, hash: view.plugin.hash });
  }
  // The server's tools are known once it runs: started now, they are
  // offered from the first turn.
  assert.match(await app.run("return window.doskelCall('test_connector', { id: 'faulty' });"), /started/);
}

async function session(options) {
  const anthropic = await startAnthropic();
  const host = await startSilentHost();
  const home = connectorHome(host.port);
  const app = await startApp({
    home,
    env: { ANTHROPIC_API_KEY: "sk-ant-e2e" },
    config: anthropicConfig(anthropic),
    ...options,
  });
  await approveConnectors(app);
  const type = async (text) => {
    const box = (await app.post("/element", { using: "css selector", value: "textarea[name=line]" }))[ELEMENT];
    await app.post(`/element/${box}/value`, { text: text + ENTER });
  };
  const seenLines = () => {
    const file = join(home, "seen.log");
    return existsSync(file)
      ? readFileSync(file, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((line) => JSON.parse(line))
      : [];
  };
  const close = async () => {
    await app.close();
    await anthropic.close();
    await host.close();
    rmSync(home, { recursive: true, force: true });
  };
  return { app, anthropic, host, home, type, seenLines, close };
}

// A turn asks for `tool`; the person allows it once; answers when the call
// has reached its peer.
async function startHangingCall(s, tool, reached) {
  // Nothing more is scripted: a stopped turn asks the model nothing more.
  s.anthropic.reply(toolReply(tool, {}));
  await s.type(`Use ${tool}`);
  await s.app.answerCard("Allow once");
  await until(`${tool} to reach its peer`, reached);
}

// Shows a page of task 1 in its window 5; answers a function that runs a
// script in that page.
async function hostPage(s) {
  const id = (await s.app.invoke("automation_register_page", { owner: 1, html: "<!doctype html><p>calls</p>" })).value;
  await s.app.run(
    `window.doskelHostFrame(args[0]);
     const frame = document.getElementById("frame-1-5");
     await new Promise((r) => (frame.onload = r));
     return null;`,
    { task: 1, window: 5, id, title: "Calls", app: 0 },
  );
  return async (body) => {
    await s.app.post("/frame", { id: await s.app.post("/element", { using: "css selector", value: "#frame-1-5" }) });
    try {
      return await s.app.run(body);
    } finally {
      await s.app.post("/frame", { id: null });
    }
  };
}

const hangCall = (s) => s.seenLines().find((m) => m.method === "tools/call" && m.params?.name === "hang");

describe("calls that wait", () => {
  let s;
  before(async () => {
    s = await session();
  });
  after(async () => {
    await s?.close();
  });

  const escape = async () => {
    await s.app.run("document.activeElement.blur(); return null;");
    await s.app.post("/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: ESCAPE },
            { type: "keyUp", value: ESCAPE },
          ],
        },
      ],
    });
    await s.app.waitFor("return !document.querySelector('.stop-button');");
  };

  // The next turn of the same task, after Escape; answers the model
  // requests so far once it has reached the model (within `ms`).
  const nextTurnReachesModel = async (ms) => {
    const before = s.anthropic.requests().length;
    s.anthropic.reply(textReply(["Here again."]));
    await s.type("Are you there?");
    await until("the next turn's model request", () => s.anthropic.requests().length > before, ms);
  };

  test("Escape stops an MCP call that never answers: the server is told, and the next turn goes ahead", async () => {
    await startHangingCall(s, "faulty_hang", () => !!hangCall(s));
    const id = hangCall(s).id;
    await escape();
    await nextTurnReachesModel();
    // Cancelled at the server before the next turn went ahead; the server
    // still runs and never answered.
    const cancelled = s.seenLines().find((m) => m.method === "notifications/cancelled");
    assert.equal(cancelled?.params?.requestId, id, JSON.stringify(s.seenLines()));
    await s.app.waitFor("return !document.querySelector('.stop-button');");
  });

  test("Escape stops a plug-in call whose host never answers: the next turn goes ahead", async () => {
    await startHangingCall(s, "stall_wait", () => s.host.taken() === 1);
    await escape();
    // The plug-in client's own limit is 30 s: a turn that waited for it
    // would not be here in 15.
    await nextTurnReachesModel(15000);
    await s.app.waitFor("return !document.querySelector('.stop-button');");
  });

  test("four page calls waiting on cards leave a turn of another task free; a fifth is refused", async () => {
    const inPage = await hostPage(s);
    // Five at once: whichever comes last finds four in flight.
    await inPage(`window.answers = [];
      for (let i = 0; i < 5; i++)
        doskel.run("true").then(() => answers.push("ran"), (e) => answers.push(String(e && e.message || e)));
      return null;`);
    await s.app.waitFor("return !!document.querySelector('.approval-card');");
    await until("the refused call's answer", async () => (await inPage("return window.answers;")).length > 0);
    assert.deepEqual(await inPage("return window.answers;"), [TOO_MANY]);

    // A turn of another task reaches the model while the cards wait.
    await s.app.run("document.querySelector('.task-new').click(); return null;");
    await s.app.waitFor("return document.querySelectorAll('.task-tab').length === 2;");
    const before = s.anthropic.requests().length;
    s.anthropic.reply(textReply(["Task two here."]));
    // As the message box sends it (task 1's card holds the box).
    await s.app.run("window.doskelCall('send_message', args[0]); return null;", {
      task: 2,
      text: "Hello from task two",
      widgetErrors: [],
      skipCache: false,
      inWindow: false,
      shell: false,
      stats: false,
      scholar: false,
      office: false,
      theme: null,
      language: null,
      place: null,
      window: 0,
      documents: [],
      images: [],
      sheets: [],
      likeApps: [],
    });
    await until("task two's model request", () => s.anthropic.requests().length > before);
    // The four still wait for the person.
    assert.deepEqual(await inPage("return window.answers;"), [TOO_MANY]);
  });
});

describe("quitting during a connector call", () => {
  let s;
  afterEach(async () => {
    await s?.close();
    s = null;
  });

  for (const [tool, reached] of [
    ["faulty_hang", (s) => !!hangCall(s)],
    ["stall_wait", (s) => s.host.taken() === 1],
  ])
    test(`the quit stops ${tool} and ends the program the orderly way`, async () => {
      s = await session({ keepStderr: true });
      await startHangingCall(s, tool, () => reached(s));
      const pid = programPid(s.app);
      const since = Date.now();
      await s.app.run("window.doskelCall('quit', {}).catch(() => {}); return null;").catch(() => {});
      assert.notEqual(await timeToEnd(pid, since, 20000), null, "the process ended");
      assert.ok(!s.app.stderr().includes(FORCED_END), "the quit did not need its forced end");
    });

  // No turn runs: only the page waits, once on its card, once on the host.
  for (const allowed of [false, true])
    test(`the quit stops a page's connector call ${allowed ? "the host holds" : "that waits on its card"}`, async () => {
      s = await session({ keepStderr: true });
      const inPage = await hostPage(s);
      await inPage('doskel.connector("stall", "wait", {}).catch(() => {}); return null;');
      if (allowed) {
        await s.app.answerCard("Allow once");
        await until("the page's call to reach the host", () => s.host.taken() === 1);
      } else {
        await s.app.waitFor("return !!document.querySelector('.approval-card');");
      }
      const pid = programPid(s.app);
      const since = Date.now();
      await s.app.run("window.doskelCall('quit', {}).catch(() => {}); return null;").catch(() => {});
      assert.notEqual(await timeToEnd(pid, since, 20000), null, "the process ended");
      assert.ok(!s.app.stderr().includes(FORCED_END), "the quit did not need its forced end");
    });
});

// The sign-in card in jsdom against recorded commands: the providers the
// server offers, the browser sign-in's polling, the password texts, and the
// call that opens the card when nobody is signed in.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { JSDOM } from "jsdom";
import { readFileSync } from "node:fs";

const entry = `
  import { openSignInCard, signOut } from "./frontend/src/cards/account/signin_card";
  import { conversation, sendTurn } from "./frontend/src/answer/conversation_store";
  import { withSignIn } from "./frontend/src/lib/signin_retry";
  import { commandsOver } from "./frontend/src/lib/api";
  import { setLocale } from "./frontend/src/lib/i18n";
  window.cards = { openSignInCard, signOut, withSignIn, commandsOver, setLocale, conversation, sendTurn };
`;
const bundle = (
  await build({
    stdin: { contents: entry, resolveDir: process.cwd(), loader: "ts" },
    bundle: true,
    format: "iife",
    write: false,
    jsx: "automatic",
    jsxImportSource: "preact",
  })
).outputFiles[0].text;

const settle = (ms = 20) => new Promise((r) => setTimeout(r, ms));
// Waits for what the card shows rather than for a time: the test runner's
// own time limit ends a wait that never comes true.
async function until(condition) {
  while (!condition()) await new Promise((r) => setTimeout(r, 5));
}
const status = (email) => ({ auth: { user: email === null ? null : { email } }, unconfirmed: false });

// `answer(name, args)` answers each call; `tick` runs the card's poll timer once.
function page(answer) {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "https://localhost/index.html",
    runScripts: "outside-only",
    pretendToBeVisual: true,
  });
  const { window } = dom;
  const timers = new Map();
  let next = 1;
  window.setInterval = (callback) => {
    timers.set(next, callback);
    return next++;
  };
  window.clearInterval = (id) => timers.delete(id);
  window.eval(bundle);
  const calls = [];
  const commands = window.cards.commandsOver(async (name, args) => {
    calls.push(name);
    return answer(name, args);
  });
  const tick = async () => {
    for (const callback of [...timers.values()]) callback();
    await settle();
  };
  const q = (selector) => window.document.querySelector(selector);
  const loaded = () => until(() => q(".signin-providers")?.getAttribute("aria-busy") === "false");
  const click = async (selector) => {
    q(selector).click();
    await settle();
  };
  const type = async (name, value) => {
    const input = q(`input[name=${name}]`);
    input.value = value;
    input.dispatchEvent(new window.Event("input", { bubbles: true }));
    await settle();
  };
  return { window, commands, calls, tick, q, click, type, timers, loaded };
}

test("the providers the server lacks are greyed, all three when it cannot say", async () => {
  for (const [offered, enabled] of [
    [["github"], ["github"]],
    [new Error("could not reach the API server"), ["google", "apple", "github"]],
  ]) {
    const p = page((name) => {
      if (name === "signin_providers") {
        if (offered instanceof Error) throw offered;
        return offered;
      }
      return null;
    });
    void p.window.cards.openSignInCard(p.commands);
    await p.loaded();
    const shown = [...p.window.document.querySelectorAll("[data-provider]")].filter((b) => !b.disabled);
    assert.deepEqual(
      shown.map((b) => b.dataset.provider),
      enabled,
    );
    assert.equal(p.window.document.activeElement, p.q("input[name=email]"));
  }
});

test("a browser sign-in shows the code, polls one call at a time past a 429, and closes signed in", async () => {
  let release;
  const polls = [
    () => Promise.reject(new Error("the API server at http://x answered 429 slow down")),
    () => new Promise((resolve) => (release = () => resolve(null))),
    () => Promise.resolve(status("a@example.org")),
  ];
  const p = page((name) => {
    if (name === "signin_providers") return ["google", "apple", "github"];
    if (name === "auth_begin") return { code: "WXYZ" };
    if (name === "auth_poll") return polls.shift()();
    if (name === "get_status") return status("a@example.org");
    return null;
  });
  let signedIn;
  void p.window.cards.openSignInCard(p.commands).then((ok) => (signedIn = ok));
  await p.loaded();
  await p.click("[data-provider=github]");
  await until(() => p.q(".signin-code"));
  assert.equal(p.q(".signin-code").textContent, "WXYZ");
  await p.tick();
  assert.ok(p.q(".signin-code"), "a 429 keeps the card waiting");
  await p.tick();
  await p.tick();
  assert.equal(p.calls.filter((c) => c === "auth_poll").length, 2, "no second poll while one runs");
  release();
  await settle();
  await p.tick();
  await until(() => signedIn !== undefined);
  assert.equal(signedIn, true);
  assert.equal(p.q(".signin-card"), null);
  assert.equal(p.q(".toast").textContent, "Signed in as a@example.org.");
  assert.ok(!p.calls.includes("auth_cancel"));
});

test("closing the waiting card cancels the sign-in and stops the polls", async () => {
  const p = page((name) => (name === "auth_begin" ? { code: "C" } : name === "signin_providers" ? ["github"] : null));
  void p.window.cards.openSignInCard(p.commands);
  await p.loaded();
  await p.click("[data-provider=github]");
  await until(() => p.timers.size > 0);
  await p.click(".signin-card .card-close");
  assert.ok(p.calls.includes("auth_cancel"));
  assert.equal(p.timers.size, 0);
});

test("a refused sign-in shows the fixed text, a refused sign-up the server's words", async () => {
  const p = page((name) => {
    if (name === "web_auth_password") throw new Error("That invite has been used.");
    if (name === "signin_providers") return [];
    return null;
  });
  void p.window.cards.openSignInCard(p.commands);
  await p.loaded();
  await p.type("email", "a@example.org");
  await p.type("password", "pw");
  await p.click(".signin-card .button.primary");
  await until(() => p.q(".signin-card .error, .signin-card [role=alert]"));
  assert.match(p.q(".signin-card").textContent, /Couldn't sign in — check the password, or create an account\./);
  await p.click(".signin-card .card-actions .button:not(.primary)");
  assert.match(p.q(".signin-card h2, .signin-card .card-header").textContent, /Create an account/);
  await p.type("name", "A");
  await p.click(".signin-card .button.primary");
  await until(() => /invite/.test(p.q(".signin-card").textContent));
  assert.match(p.q(".signin-card").textContent, /That invite has been used\./);
});

test("Forgot password? asks for a reset mail to the address typed, and shows a refusal", async () => {
  for (const refusal of [null, "This server cannot reset passwords. Ask its administrator to set a new one."]) {
    const asked = [];
    const p = page((name, args) => {
      if (name === "signin_providers") return [];
      if (name === "forgot_password") {
        asked.push(args);
        if (refusal) throw refusal;
      }
      return null;
    });
    void p.window.cards.openSignInCard(p.commands);
    await p.loaded();
    assert.equal(p.q(".signin-card .link-button").disabled, true, "no address, nothing to send");
    await p.type("email", "a@example.org");
    await p.click(".signin-card .link-button");
    await until(() => (refusal ? p.q(".signin-card [role=alert]") : p.q(".toast")));
    assert.deepEqual(
      asked.map(({ email, language }) => [email, language]),
      [["a@example.org", "en"]],
    );
    if (refusal) assert.equal(p.q(".signin-card [role=alert]").textContent, refusal);
    else assert.equal(p.q(".toast").textContent, "We sent you an email to set a new password.");
  }
});

test("a new account gets the picture chosen on the card; a refused upload is said, signed in all the same", async () => {
  for (const refused of [false, true]) {
    const p = page((name) => {
      if (name === "web_auth_password") return "b@example.org";
      if (name === "set_avatar" && refused) throw "The picture is too large.";
      if (name === "signin_providers") return [];
      if (name === "get_status") return status(null);
      return null;
    });
    const signedIn = p.window.cards.openSignInCard(p.commands);
    await p.loaded();
    await p.click(".signin-card .card-actions .button:not(.primary)");
    await p.type("email", "b@example.org");
    await p.type("password", "pw");
    const input = p.q(".signin-card input[name=picture]");
    const file = new p.window.File([new Uint8Array([137, 80, 78, 71])], "b.png", { type: "image/png" });
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    input.dispatchEvent(new p.window.Event("change", { bubbles: true }));
    await until(() => p.q(".signin-card img.account-picture"));
    await p.click(".signin-card .button.primary");
    assert.equal(await signedIn, true);
    await until(() => p.q(".toast"));
    const upload = p.calls.indexOf("set_avatar");
    assert.ok(upload > p.calls.indexOf("web_auth_password"), p.calls.join());
    assert.equal(
      p.q(".toast").textContent,
      refused
        ? "Your account was created, but its picture could not be saved: The picture is too large."
        : "Signed in as b@example.org.",
    );
  }
});

test("a new account agrees to the terms only when its box is ticked, and a refusal still signs in", async () => {
  for (const [ticked, refused] of [
    [false, false],
    [true, false],
    [true, true],
  ]) {
    const p = page((name) => {
      if (name === "web_auth_password") return "b@example.org";
      if (name === "agree_to_terms" && refused) throw "The terms have changed since. Read them again to agree.";
      if (name === "signin_providers") return [];
      if (name === "get_status") return status(null);
      return null;
    });
    const signedIn = p.window.cards.openSignInCard(p.commands);
    await p.loaded();
    await p.click(".signin-card .card-actions .button:not(.primary)");
    await p.type("email", "b@example.org");
    await p.type("password", "pw");
    if (ticked) await p.click(".signin-card input[name=terms]");
    await p.click(".signin-card .button.primary");
    assert.equal(await signedIn, true);
    await until(() => p.q(".toast"));
    const agreed = p.calls.indexOf("agree_to_terms");
    assert.equal(agreed > p.calls.indexOf("web_auth_password"), ticked, p.calls.join());
    assert.equal(p.q(".toast").textContent, "Signed in as b@example.org.");
  }
});

test("a call that needs a signed-in account opens the sign-in and is made once more", async () => {
  const p = page(() => null);
  const { withSignIn } = p.window.cards;
  for (const [signs, expected] of [
    [true, ["call", "sign in", "call"]],
    [false, ["call", "sign in"]],
  ]) {
    const seen = [];
    let first = true;
    const result = withSignIn(
      async () => {
        seen.push("call");
        if (first) {
          first = false;
          throw new Error("Sign in to your Doskel account to publish an app.");
        }
        return "done";
      },
      async () => {
        seen.push("sign in");
        return signs;
      },
    );
    if (signs) assert.equal(await result, "done");
    else await assert.rejects(result, /Sign in to your Doskel account/);
    assert.deepEqual(seen, expected);
  }
  const other = [];
  await assert.rejects(
    withSignIn(
      async () => {
        other.push("call");
        throw new Error("locked");
      },
      async () => other.push("sign in"),
    ),
  );
  assert.deepEqual(other, ["call"], "other failures open nothing");
});

test("signing out clears the conversation before the session ends", async () => {
  let turnsAtSignOut = null;
  const p = page((name) => {
    if (name === "sign_out") {
      turnsAtSignOut = p.window.cards.conversation(1).turns.length;
      return status(null);
    }
    if (name === "get_status") return status(null);
    return null;
  });
  await p.window.cards.sendTurn(p.commands, "a timer", { task: 1 });
  assert.equal(p.window.cards.conversation(1).turns.length, 1);
  await p.window.cards.signOut(p.commands);
  assert.equal(turnsAtSignOut, 0);
  assert.ok(p.calls.includes("sign_out"));
});

// The account server's failures in German: the frame translated, the
// server's own words kept, on the card's error line and in a toast.
test("the account server's failures show in the interface language with the server's own words", async () => {
  const p = page((name) => {
    if (name === "auth_begin") throw "the API server at https://lib.example answered 503 Down for maintenance.";
    if (name === "sign_out") throw "could not reach the API server at https://lib.example: Connection refused";
    if (name === "signin_providers") return ["github"];
    return null;
  });
  await p.window.cards.setLocale("de", async () => readFileSync("frontend/locales/de.json", "utf8"));
  void p.window.cards.openSignInCard(p.commands);
  await p.loaded();
  await p.click("[data-provider=github]");
  await until(() => p.q(".signin-card .error, .signin-card [role=alert]"));
  assert.match(
    p.q(".signin-card").textContent,
    /Der Server unter https:\/\/lib\.example antwortete 503: Down for maintenance\./,
  );
  await p.window.cards.signOut(p.commands);
  await until(() => p.q(".toast"));
  assert.equal(
    p.q(".toast").textContent,
    "Der Server unter https://lib.example ist nicht erreichbar: Connection refused",
  );
});

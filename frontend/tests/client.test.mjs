// The command client's token and sign-in handling, over a scripted transport.
import { test } from "node:test";
import assert from "node:assert/strict";
import { build } from "esbuild";

const { createClient } = await import(
  "data:text/javascript," +
    encodeURIComponent(
      (await build({ entryPoints: ["frontend/src/lib/client.ts"], bundle: true, format: "esm", write: false }))
        .outputFiles[0].text,
    )
);

// A back end that answers "signed_out" until a sign-in happened.
function fakeBackEnd() {
  const sent = [];
  let signedIn = false;
  return {
    sent,
    signIns: 0,
    signIn() {
      this.signIns++;
      return new Promise((r) => setTimeout(() => ((signedIn = true), r()), 10));
    },
    transport: {
      async invoke(name, args) {
        sent.push({ name, args });
        if (name === "fails") throw "boom";
        if (!signedIn) throw "signed_out";
        return name;
      },
      async invokeBytes(name, bytes, headers) {
        sent.push({ name, bytes, headers });
        return null;
      },
    },
  };
}

test("calls carry the token; a signed-out answer signs in once for all waiting callers and retries once", async () => {
  const back = fakeBackEnd();
  const client = createClient(back.transport);
  client.setToken("t0k");
  client.setSignIn({ signInRequired: () => false, run: () => back.signIn() });
  assert.deepEqual(await Promise.all([client.call("a", { x: 1 }), client.call("b")]), ["a", "b"]);
  assert.equal(back.signIns, 1);
  assert.deepEqual(back.sent[0], { name: "a", args: { x: 1, token: "t0k" } });
  assert.equal(back.sent.length, 4);
  await assert.rejects(client.call("fails"), (e) => e === "boom");
  assert.equal(back.signIns, 1);
});

test("no retry when sign-in is required and nobody signed in, nor for quiet calls", async () => {
  const back = fakeBackEnd();
  const client = createClient(back.transport);
  client.setToken("t");
  client.setSignIn({ signInRequired: () => true, run: () => back.signIn() });
  await assert.rejects(client.call("a"), (e) => e === "signed_out");
  client.setSignIn({ signInRequired: () => false, run: () => back.signIn() });
  await assert.rejects(client.callQuietly("a"), (e) => e === "signed_out");
  assert.equal(back.signIns, 0);
  await client.callBytes("vfile_drop", new Uint8Array([1]), { "x-name": "f" });
  assert.deepEqual(back.sent.at(-1).headers, { "x-name": "f", "x-token": "t" });
});

test("calls made before the token is held wait for it; a token that never comes fails them", async () => {
  const back = fakeBackEnd();
  back.signIn();
  await new Promise((r) => setTimeout(r, 20));
  const client = createClient(back.transport);
  const early = [client.call("a"), client.callQuietly("b"), client.callBytes("vfile_drop", new Uint8Array([1]))];
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(back.sent.length, 0);
  client.setToken("late");
  await Promise.all(early);
  assert.deepEqual(
    back.sent.map((s) => s.args?.token ?? s.headers["x-token"]),
    ["late", "late", "late"],
  );

  const refused = createClient(back.transport);
  const waiting = refused.call("a");
  refused.tokenFailed("no token");
  await assert.rejects(waiting, (e) => e === "no token");
  await assert.rejects(refused.callQuietly("b"), (e) => e === "no token");
  assert.equal(back.sent.length, 3);
});

test("a locked answer tells the unlock handler and still fails as it came", async () => {
  const client = createClient({
    async invoke(name) {
      if (name === "locked_one") throw "locked";
      if (name === "other") throw "boom";
      return name;
    },
    async invokeBytes() {},
  });
  client.setToken("t");
  let offered = 0;
  client.setOnLocked(() => offered++);
  await assert.rejects(client.call("locked_one"), (e) => e === "locked");
  await assert.rejects(client.call("other"), (e) => e === "boom");
  assert.equal(await client.call("fine"), "fine");
  assert.equal(offered, 1);
});

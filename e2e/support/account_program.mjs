// The account-server double's program for end-to-end tests: started on
// 127.0.0.1 with the accounts given, scripted and read over its own control
// paths, and a recorder that stands in for the desktop's web browser.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

const doubleBinary = resolve(
  dirname(resolve(process.env.DOSKEL_BINARY ?? "build/app/doskel")),
  "..",
  "testing",
  "account-double",
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `accounts`: [token, "id,email,name,role"] pairs.
export async function startAccountDouble(accounts = [], { health } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "doskel-account-"));
  const portFile = join(folder, "port");
  const args = ["--port-file", portFile];
  if (health) args.push("--health", JSON.stringify(health));
  for (const [token, account] of accounts) args.push("--account", `${token}=${account}`);
  const server = spawn(doubleBinary, args, { stdio: ["ignore", "ignore", "inherit"] });
  const ended = new Promise((done) => server.once("exit", done));
  // The double writes the file whole once it listens.
  while (!existsSync(portFile)) {
    const gone = await Promise.race([ended.then(() => true), sleep(50).then(() => false)]);
    assert.equal(gone, false, "the account double ended before it listened");
  }
  const base = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  const control = async (method, path, body) => {
    const answer = await fetch(`${base}/_double/${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(answer.ok, `${method} ${path}: ${answer.status}`);
    return answer.status === 204 ? null : answer.json();
  };
  return {
    base,
    folder,
    // Answers `method` on `path` so from now on: {status, headers, body, content_type}.
    script: (method, path, answer) => control("POST", "script", { method, path, ...answer }),
    unscript: (method, path) => control("DELETE", "script", { method, path }),
    addAccount: (token, id, email, name, role = "user") => control("POST", "account", { token, id, email, name, role }),
    // The requests to `path` so far, oldest first.
    requests: (path) => control("GET", `requests?path=${encodeURIComponent(path)}`),
    stop() {
      server.kill("SIGTERM");
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// A data folder whose default web browser is a recorder: every address it
// is started with becomes a line of the file `opened`. Given to the program
// as XDG_DATA_HOME (with the system's folders behind it for the type
// database).
export function recordingBrowser() {
  const folder = mkdtempSync(join(tmpdir(), "doskel-browser-"));
  const data = join(folder, "xdg-data");
  const log = join(folder, "opened");
  mkdirSync(join(data, "applications"), { recursive: true });
  const script = join(folder, "record-open");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o700);
  writeFileSync(
    join(data, "applications", "record-open.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(data, "applications", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=record-open.desktop\nx-scheme-handler/https=record-open.desktop\n",
  );
  return {
    env: { XDG_DATA_HOME: data, XDG_DATA_DIRS: `${data}:/usr/local/share:/usr/share` },
    // The addresses opened so far.
    opened: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
    stop: () => rmSync(folder, { recursive: true, force: true }),
  };
}

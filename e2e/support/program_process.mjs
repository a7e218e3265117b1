// The program's own process under the driver, for tests of how it ends:
// found among the driver's children, and counted as ended once it is gone
// or only a zombie waiting for the driver to reap it.
import { readdirSync, readFileSync } from "node:fs";
import { basename } from "node:path";

const binaryName = basename(process.env.DOSKEL_BINARY ?? "doskel");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The fields of /proc/<pid>/stat after the command name: state, parent, ...
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const name = text.slice(text.indexOf("(") + 1, close);
    const [state, parent] = text.slice(close + 2).split(" ");
    return { name, state, parent: Number(parent) };
  } catch {
    return null;
  }
}

export function programPid(app) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const info = stat(entry);
    if (info && info.parent === app.driverPid && binaryName.startsWith(info.name)) return Number(entry);
  }
  throw new Error("the program's process was not found");
}

export const hasEnded = (pid) => {
  const info = stat(pid);
  return info === null || info.state === "Z" || info.state === "X";
};

// Milliseconds until the process ended, or null when it still runs after `ms`.
export async function timeToEnd(pid, since, ms) {
  for (;;) {
    if (hasEnded(pid)) return Date.now() - since;
    if (Date.now() - since > ms) return null;
    await sleep(20);
  }
}

// Milliseconds until every process the program left in the driver's process
// group (the engine's network and web processes, which finish writing the
// pages' storage after the program has gone) has ended, or null after `ms`.
export async function timeToQuiet(app, since, ms) {
  const left = () =>
    readdirSync("/proc").filter((entry) => {
      if (!/^\d+$/.test(entry) || Number(entry) === app.driverPid) return false;
      try {
        const text = readFileSync(`/proc/${entry}/stat`, "utf8");
        const [state, , group] = text.slice(text.lastIndexOf(")") + 2).split(" ");
        return Number(group) === app.driverPid && state !== "Z" && state !== "X";
      } catch {
        return false;
      }
    });
  for (;;) {
    if (left().length === 0) return Date.now() - since;
    if (Date.now() - since > ms) return null;
    await sleep(20);
  }
}

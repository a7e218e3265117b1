// Whether a command line starts a launcher that fetches its package afresh
// at each start (npx, uvx, pipx, bunx) without naming a version: what runs
// can then change while the approved manifest stays the same.

const LAUNCHERS = new Set(["npx", "uvx", "pipx", "bunx"]);

// A package written with a version: "name@1.2.3", "@scope/name@1.2.3",
// "name==1.2.3". "latest" and ranges are no pin.
function isPinned(spec: string): boolean {
  const python = spec.match(/==\s*(\d[^\s,;*]*)$/);
  if (python) return true;
  const at = spec.lastIndexOf("@");
  if (at <= 0) return false;
  return /^\d+(\.\d+)*([-+][\w.-]+)?$/.test(spec.slice(at + 1));
}

// The launcher's name when `command` runs one with an unpinned package;
// null otherwise.
export function unpinnedLauncher(command: string): string | null {
  const words = command
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "");
  if (words.length === 0) return null;
  const program = (words[0].split("/").pop() ?? "").toLowerCase();
  if (!LAUNCHERS.has(program)) return null;
  let rest = words.slice(1);
  if (program === "pipx" && rest[0] === "run") rest = rest.slice(1);
  // uvx and pipx name the package to fetch with --from / --spec.
  for (const option of ["--from", "--spec"]) {
    const at = rest.indexOf(option);
    if (at >= 0 && at + 1 < rest.length) return isPinned(rest[at + 1]) ? null : program;
  }
  const withValue = new Set(["-p", "--package", "--python", "--with", "--index", "--index-url"]);
  for (let i = 0; i < rest.length; i++) {
    const word = rest[i];
    if (withValue.has(word)) {
      if (word === "-p" || word === "--package") return isPinned(rest[i + 1] ?? "") ? null : program;
      i++;
      continue;
    }
    if (word.startsWith("-")) continue;
    return isPinned(word) ? null : program;
  }
  return program;
}

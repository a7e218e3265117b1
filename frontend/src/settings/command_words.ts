// Every typed command the message box knows, with its one-line usage, and
// the list the box offers while a command is being typed: the commands
// whose names fit what was typed, or after "/like-app " the saved apps.
import { t } from "../lib/i18n";

export type TypedCommand = { name: string; form: string; takesArgument: boolean };

const command = (name: string, form = "", takesArgument = form !== ""): TypedCommand => ({ name, form, takesArgument });

export const TYPED_COMMANDS: readonly TypedCommand[] = [
  command("/rebuild", "[request]"),
  command("/like-app", "<app>"),
  command("/stats"),
  command("/w", "[n | side n] <request>"),
  command("/settings"),
  command("/mode", "[multi | single]"),
  command("/auto-fix", "[on | off]"),
  command("/coach", "[on | off]"),
  command("/theme", "[name]"),
  command("/layout", "[save | open | export | import | delete] [name]"),
  command("/close-window", "[n]"),
  command("/cw", "[n]"),
  command("/export-as-widget"),
  command("/send-app", "[address] [note]"),
  command("/app-people"),
  command("/model-login"),
  command("/model", "[id]"),
  command("/model-tools"),
  command("/connectors"),
  command("/soundfonts"),
  command("/security"),
  command("/speech"),
  command("/prompt-select-system"),
  command("/prompt-test"),
  command("/check-update"),
  command("/quit"),
  command("/import-local-db"),
  command("/app-publish-to-web"),
  command("/app-make-interactive"),
  command("/app-unpublish"),
  command("/published"),
];

export const usageOf = (c: TypedCommand): string => t(`command.usage${c.name.replace("/", ".")}`);

// A first word that reads as a command: "/" and letters (and inner dashes).
// A "/" further on makes it a path ("/etc/hosts"), which is a request.
export const COMMAND_WORD = /^\/[A-Za-z][A-Za-z-]*$/;

export const firstWord = (line: string): string => line.trim().split(/\s+/, 1)[0] ?? "";

export const isKnownCommand = (word: string): boolean => TYPED_COMMANDS.some((c) => c.name === word);

export type Suggestion = { label: string; detail: string; completion: string };

// What the list shows for the line in the box; empty when it shows nothing.
export function suggestionsFor(line: string, titles: readonly string[]): Suggestion[] {
  if (/^\/like-app\s/.test(line) && !line.includes("\n")) {
    const typed = line.slice("/like-app".length).trimStart().toLowerCase();
    return titles
      .filter((title) => title.toLowerCase().includes(typed.trim()))
      .map((title) => ({ label: title, detail: "", completion: `/like-app ${title} ` }));
  }
  if (!/^\/[\w-]*$/.test(line)) return [];
  const typed = line.toLowerCase();
  const starts = TYPED_COMMANDS.filter((c) => c.name.startsWith(typed));
  const inside = TYPED_COMMANDS.filter((c) => !c.name.startsWith(typed) && c.name.includes(typed.slice(1)));
  return [...starts, ...inside].map((c) => ({
    label: c.form ? `${c.name} ${c.form}` : c.name,
    detail: usageOf(c),
    completion: c.takesArgument ? `${c.name} ` : c.name,
  }));
}

function distance(a: string, b: string): number {
  let row = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++)
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    row = next;
  }
  return row[b.length];
}

// The known commands nearest to an unknown word, nearest first.
export function closestCommands(word: string, count = 3): string[] {
  const lower = word.toLowerCase();
  return TYPED_COMMANDS.map((c) => ({
    name: c.name,
    d: distance(lower, c.name) - (c.name.startsWith(lower.slice(0, 3)) ? 1 : 0),
  }))
    .sort((a, b) => a.d - b.d || a.name.localeCompare(b.name))
    .slice(0, count)
    .map((c) => c.name);
}

// What an approval card shows of the text it asks about (a command, a path,
// an address). The text may come from a page that wants the person to read
// something else than what runs: nothing in it may be invisible or move
// other characters about. Control characters, bidirectional marks and other
// invisible format characters become visible stand-ins, a run of blank
// lines becomes one line that says how many there were, and only the first
// lines are shown until the person asks for the rest.

// A piece of a line: text as it is, or the visible stand-in of a character.
export type Piece = { text: string; mark?: true };
export type DetailLine = { pieces: Piece[] } | { blank: number };

// Lines shown before "N more lines".
export const SHOWN_LINES = 12;

// C0 and C1 controls other than tab and line feed, and every character that
// draws nothing but can change how the rest reads: format characters (bidi
// embeddings, overrides, isolates and marks, zero-width characters, the byte
// order mark, the soft hyphen) and the line and paragraph separators.
const HIDDEN = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029\p{Cf}]/u;
const HIDDEN_ALL = new RegExp(HIDDEN.source, "gu");

function standIn(char: string): string {
  const code = char.codePointAt(0)!;
  if (code < 0x20) return String.fromCodePoint(0x2400 + code);
  if (code === 0x7f) return "\u2421";
  return `<U+${code.toString(16).toUpperCase().padStart(4, "0")}>`;
}

function pieces(line: string): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const found of line.matchAll(HIDDEN_ALL)) {
    if (found.index! > at) out.push({ text: line.slice(at, found.index) });
    out.push({ text: standIn(found[0]), mark: true });
    at = found.index! + found[0].length;
  }
  if (at < line.length) out.push({ text: line.slice(at) });
  return out;
}

const isBlank = (line: string) => /^[ \t]*$/.test(line);

export function detailLines(text: string): DetailLine[] {
  const raw = text.replace(/\r\n/g, "\n").split("\n");
  const out: DetailLine[] = [];
  for (let i = 0; i < raw.length;) {
    if (!isBlank(raw[i])) {
      out.push({ pieces: pieces(raw[i]) });
      i++;
      continue;
    }
    let end = i;
    while (end < raw.length && isBlank(raw[end])) end++;
    // One blank line between two others is layout; more is a gap to count.
    if (end - i === 1) out.push({ pieces: [] });
    else out.push({ blank: end - i });
    i = end;
  }
  // A trailing line break is no line of its own.
  const last = out.at(-1);
  if (out.length > 1 && last && "pieces" in last && last.pieces.length === 0 && text.endsWith("\n")) out.pop();
  return out;
}

export const hasHidden = (text: string) => HIDDEN.test(text);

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

// Characters that draw as empty space: every space separator, the tab, the
// braille blank and the Hangul fillers. A run of them can push the rest of
// a line out of view, and any but the plain space passes for one.
const BLANK_RUN = /[\t\p{Zs}\u2800\u115F\u1160\u3164\uFFA0]+/gu;
// Spaces and tabs that line things up stay as they are, up to this many.
const PLAIN_RUN = 8;

const codeName = (code: number) => `U+${code.toString(16).toUpperCase().padStart(4, "0")}`;

function standIn(char: string): string {
  const code = char.codePointAt(0)!;
  if (code < 0x20) return String.fromCodePoint(0x2400 + code);
  if (code === 0x7f) return "\u2421";
  return `<${codeName(code)}>`;
}

// One stand-in for a run of blanks: the characters it holds (the first
// four) and how many there are.
function blankStandIn(run: string): string {
  const chars = [...run];
  const kinds = [...new Set(chars)].map((c) => codeName(c.codePointAt(0)!));
  const names = kinds.length > 4 ? [...kinds.slice(0, 4), "\u2026"] : kinds;
  return `<${names.join(" ")}${chars.length > 1 ? ` \u00D7${chars.length}` : ""}>`;
}

const isPlainRun = (run: string) => /^[ \t]+$/.test(run) && run.length <= PLAIN_RUN;

// Text with its hidden characters as stand-ins (unmarked).
function hiddenPieces(text: string): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const found of text.matchAll(HIDDEN_ALL)) {
    if (found.index! > at) out.push({ text: text.slice(at, found.index) });
    out.push({ text: standIn(found[0]), mark: true });
    at = found.index! + found[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

function pieces(line: string): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const found of line.matchAll(BLANK_RUN)) {
    if (isPlainRun(found[0])) continue;
    out.push(...hiddenPieces(line.slice(at, found.index)));
    out.push({ text: blankStandIn(found[0]), mark: true });
    at = found.index! + found[0].length;
  }
  out.push(...hiddenPieces(line.slice(at)));
  return out;
}

// A one-line text (a card's title) as the detail shows it; line breaks
// and tabs read as spaces.
export function shownText(text: string): string {
  return pieces(text.replace(/\r\n|[\r\n\t]/g, " "))
    .map((piece) => piece.text)
    .join("");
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

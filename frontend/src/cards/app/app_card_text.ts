// Reading what the model wrote about an app, for the details card and the
// source view. Everything here becomes text or a link the front end draws
// itself; nothing is ever turned into markup.

// One run of an explanation's paragraph.
export type ExplainRun =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "bold"; text: string }
  // A bold "Lines 12–40" (or "Line 7"): a link to those lines of the code.
  | { kind: "lines"; text: string; from: number; to: number };

const INLINE = /\*\*([^*\n]+?)\*\*|`([^`\n]+)`/g;
const LINES = /^\s*Lines?\s+(\d+)(?:\s*[\u2013\u2014-]\s*(\d+))?\s*$/i;

// The line range a bold text names, or null.
export function lineRange(bold: string): { from: number; to: number } | null {
  const match = LINES.exec(bold);
  if (!match) return null;
  const a = Number(match[1]);
  const b = match[2] === undefined ? a : Number(match[2]);
  if (a < 1 || b < 1) return null;
  return { from: Math.min(a, b), to: Math.max(a, b) };
}

// The explanation as paragraphs (split at blank lines) of runs. A bold or
// code mark that is not closed yet, as while the text streams in, stays
// plain text until it is.
export function explanationParagraphs(text: string): ExplainRun[][] {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n\s*\n/)
    .map((paragraph) => paragraph.trim())
    .filter((paragraph) => paragraph.length > 0)
    .map((paragraph) => {
      const runs: ExplainRun[] = [];
      let at = 0;
      for (const match of paragraph.matchAll(INLINE)) {
        if (match.index! > at) runs.push({ kind: "text", text: paragraph.slice(at, match.index) });
        if (match[1] !== undefined) {
          const range = lineRange(match[1]);
          runs.push(range ? { kind: "lines", text: match[1], ...range } : { kind: "bold", text: match[1] });
        } else {
          runs.push({ kind: "code", text: match[2] });
        }
        at = match.index! + match[0].length;
      }
      if (at < paragraph.length) runs.push({ kind: "text", text: paragraph.slice(at) });
      return runs;
    });
}

// Where line `n` (from 1) of the text starts, as a character offset; the
// end of the text for a line past the last.
export function lineStart(text: string, n: number): number {
  let at = 0;
  for (let line = 1; line < n; line++) {
    const next = text.indexOf("\n", at);
    if (next < 0) return text.length;
    at = next + 1;
  }
  return at;
}

// A citation as the model recorded it, every field read as text.
export type Reference = {
  title: string;
  authors: string;
  source: string; // publisher and date published
  locator: string;
  accessed: string;
  quote: string;
  claim: string;
  url: string; // "" unless an http or https address
};

function textOf(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (Array.isArray(value)) return value.map(textOf).filter(Boolean).join(", ");
  return "";
}

// Only web addresses become links; anything else the model wrote there is
// not followed.
export function webAddress(value: unknown): string {
  const text = textOf(value);
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : "";
  } catch {
    return "";
  }
}

export function reference(citation: unknown): Reference {
  const c = typeof citation === "object" && citation !== null ? (citation as Record<string, unknown>) : {};
  return {
    title: textOf(c.title) || textOf(c.id),
    authors: textOf(c.authors),
    source: [textOf(c.publisher), textOf(c.published)].filter(Boolean).join(", "),
    locator: textOf(c.locator),
    accessed: textOf(c.accessed),
    quote: textOf(c.quote),
    claim: textOf(c.claim),
    url: webAddress(c.url),
  };
}

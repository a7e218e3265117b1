// A small Markdown reader for the model's answers: paragraphs, headings,
// lists, quotes, fenced code, and inline code, bold, italic and links. It
// builds elements, never HTML text, so nothing in an answer can become
// markup or script. A link shows its text with the address beside it; it is
// followed only through `onLink`, which hands it to the system's own link
// rules, never by the page itself.
import type { ComponentChildren, JSX } from "preact";
import { memo } from "preact/compat";

type Block =
  | { kind: "p"; text: string }
  | { kind: "h"; level: number; text: string }
  | { kind: "code"; text: string }
  | { kind: "quote"; text: string }
  | { kind: "list"; ordered: boolean; items: string[] };

const FENCE = /^\s*(```|~~~)/;
const HEADING = /^(#{1,6})\s+(.*?)\s*#*\s*$/;
const BULLET = /^\s*[-*+]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;
const QUOTE = /^\s*>\s?(.*)$/;

export function markdownBlocks(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  const endParagraph = () => {
    if (paragraph.length) blocks.push({ kind: "p", text: paragraph.join("\n") });
    paragraph = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      endParagraph();
      const code: string[] = [];
      for (i++; i < lines.length && !lines[i].trim().startsWith(fence[1]); i++) code.push(lines[i]);
      blocks.push({ kind: "code", text: code.join("\n") });
      continue;
    }
    if (!line.trim()) {
      endParagraph();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      blocks.push({ kind: "h", level: heading[1].length, text: heading[2] });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      endParagraph();
      const ordered = !bullet;
      const last = blocks.at(-1);
      const item = (bullet ?? numbered)![1];
      if (last?.kind === "list" && last.ordered === ordered) last.items.push(item);
      else blocks.push({ kind: "list", ordered, items: [item] });
      continue;
    }
    const quote = QUOTE.exec(line);
    if (quote) {
      endParagraph();
      const last = blocks.at(-1);
      if (last?.kind === "quote") last.text += "\n" + quote[1];
      else blocks.push({ kind: "quote", text: quote[1] });
      continue;
    }
    // A line that carries on a list item rather than starting a paragraph.
    const last = blocks.at(-1);
    if (!paragraph.length && last?.kind === "list" && /^\s+\S/.test(line)) {
      last.items[last.items.length - 1] += " " + line.trim();
      continue;
    }
    paragraph.push(line);
  }
  endParagraph();
  return blocks;
}

// Inline marks: `code`, **bold**, *italic* or _italic_, [text](address).
const INLINE = /`([^`]+)`|\*\*(.+?)\*\*|__(.+?)__|\*([^*\s][^*]*?)\*|_([^_\s][^_]*?)_|\[([^\]]+)\]\(([^)\s]+)\)/g;

type OnLink = ((address: string) => void) | undefined;

export function inline(text: string, onLink?: OnLink): ComponentChildren[] {
  const out: ComponentChildren[] = [];
  let at = 0;
  for (const match of text.matchAll(INLINE)) {
    const start = match.index ?? 0;
    if (start > at) out.push(text.slice(at, start));
    const [, code, bold, bold2, italic, italic2, linkText, address] = match;
    if (code !== undefined) out.push(<code>{code}</code>);
    else if (bold !== undefined || bold2 !== undefined) out.push(<strong>{inline(bold ?? bold2, onLink)}</strong>);
    else if (italic !== undefined || italic2 !== undefined) out.push(<em>{inline(italic ?? italic2, onLink)}</em>);
    else if (onLink)
      out.push(
        <a
          class="md-link"
          href={address}
          title={address}
          onClick={(e) => {
            e.preventDefault();
            onLink(address);
          }}
        >
          {inline(linkText)}
        </a>,
      );
    else
      out.push(
        <span class="md-link" title={address}>
          {inline(linkText)} ({address})
        </span>,
      );
    at = start + match[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

function lines(text: string, onLink: OnLink): ComponentChildren[] {
  return text.split("\n").flatMap((line, i) => (i ? [<br />, ...inline(line, onLink)] : inline(line, onLink)));
}

function sameBlock(a: Block, b: Block): boolean {
  if (a === b) return true;
  if (a.kind !== b.kind) return false;
  if (a.kind === "list" && b.kind === "list")
    return (
      a.ordered === b.ordered && a.items.length === b.items.length && a.items.every((item, i) => item === b.items[i])
    );
  if (a.kind === "h" && b.kind === "h") return a.level === b.level && a.text === b.text;
  return (a as { text: string }).text === (b as { text: string }).text;
}

function BlockView({ block, onLink }: { block: Block; onLink: OnLink }): JSX.Element {
  switch (block.kind) {
    case "p":
      return <p>{lines(block.text, onLink)}</p>;
    case "h": {
      const Tag = `h${Math.min(6, block.level + 2)}` as "h3";
      return <Tag>{inline(block.text, onLink)}</Tag>;
    }
    case "code":
      return (
        <pre>
          <code>{block.text}</code>
        </pre>
      );
    case "quote":
      return <blockquote>{lines(block.text, onLink)}</blockquote>;
    case "list": {
      const items = block.items.map((item) => <li>{inline(item, onLink)}</li>);
      return block.ordered ? <ol>{items}</ol> : <ul>{items}</ul>;
    }
  }
}

// A streamed answer only ever grows at its end: every block but the last is
// finished and is not drawn again, so a piece costs its last paragraph, not
// the whole answer.
const MemoBlock = memo(BlockView, (a, b) => a.onLink === b.onLink && sameBlock(a.block, b.block));

type MarkdownProps = { text: string; class?: string; onLink?: OnLink };

function MarkdownView({ text, class: className, onLink }: MarkdownProps): JSX.Element {
  return (
    <div class={className ? `markdown ${className}` : "markdown"}>
      {markdownBlocks(text).map((block, i) => (
        <MemoBlock key={i} block={block} onLink={onLink} />
      ))}
    </div>
  );
}

export const Markdown = memo(MarkdownView);

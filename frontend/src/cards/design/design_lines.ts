// The editor's text form of colours and fonts: one line each, "name: #hex —
// use" and "role: family — use", read back before a save.
import type { DesignColor, DesignFont } from "../../lib/api";

export function colorLine(color: DesignColor): string {
  return `${color.name}: ${color.value}${color.use ? ` — ${color.use}` : ""}`;
}

export function fontLine(font: DesignFont): string {
  return `${font.role}: ${font.family}${font.use ? ` — ${font.use}` : ""}`;
}

const COLOR = /^(.+?):\s*(#[0-9a-fA-F]{3,8})\s*(?:[-–—]\s*(.*))?$/;
const FONT = /^(.+?):\s*(.+)$/;
// Family lists hold hyphens, so a font's use is split off only at a dash
// with spaces on both sides.
const FONT_USE = /\s[—–]\s/;

function lines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// The colours, or the first line that does not read.
export function readColors(text: string): DesignColor[] | { bad: string } {
  const out: DesignColor[] = [];
  for (const line of lines(text)) {
    const match = COLOR.exec(line);
    if (!match) return { bad: line };
    out.push({ name: match[1].trim(), value: match[2], use: (match[3] ?? "").trim() });
  }
  return out;
}

export function readFonts(text: string): DesignFont[] | { bad: string } {
  const out: DesignFont[] = [];
  for (const line of lines(text)) {
    const match = FONT.exec(line);
    if (!match) return { bad: line };
    const rest = match[2];
    const dash = FONT_USE.exec(rest);
    const family = dash ? rest.slice(0, dash.index) : rest;
    const use = dash ? rest.slice(dash.index + dash[0].length) : "";
    if (family.trim() === "") return { bad: line };
    out.push({ role: match[1].trim(), family: family.trim(), use: use.trim() });
  }
  return out;
}

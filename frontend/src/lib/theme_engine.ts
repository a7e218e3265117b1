// The pure part of theming: the built-in list, the check that a theme from
// the back end or the server is safe to turn into CSS, the CSS of a custom or
// public theme, the media-rule rewriting behind the appearance and motion
// settings, the tokens pushed to pages and the description sent to the model.

export type ThemePalette = {
  bg: string;
  surface: string;
  surface_2: string;
  fg: string;
  muted: string;
  border: string;
  accent: string;
  accent_fg: string;
  danger: string;
};

export type CustomTheme = {
  id: string;
  name: string;
  about?: string;
  light: ThemePalette;
  dark: ThemePalette;
  font: string;
  display_font: string;
  mono_font: string;
  radius: number;
  shadow: "none" | "soft" | "strong";
  logo?: string | null;
  logo_opacity?: number | null;
  swatch?: string;
  public?: true;
  owner_name?: string;
  logo_rev?: number;
};

export type BuiltinTheme = {
  id: string;
  name: string;
  about: string;
  // Whether its sheet draws a corner picture.
  art?: true;
};

export const DEFAULT_THEME = "doskel";

export const BUILTIN_THEMES: readonly BuiltinTheme[] = [
  { id: "doskel", name: "Doskel", about: "Paper and ink: warm cream, near-black ink, electric blue accent." },
  {
    id: "minimal",
    name: "Minimal",
    about: "Quiet and spacious: soft white canvas, graphite ink, clear blue, frosted panels, pill buttons.",
  },
  {
    id: "enterprise",
    name: "Enterprise",
    about: "Corporate and orderly: cool grey canvas, white panels, strong blue, square corners.",
  },
  {
    id: "fintech",
    name: "Fintech",
    about: "Crisp polish: pale canvas, navy ink, blurple accent, soft shadows, aurora glow.",
  },
  {
    id: "editorial",
    name: "Editorial",
    about: "Editorial restraint: warm parchment, forest-green ink, serif headlines, hairline rules.",
  },
  { id: "sumi", name: "Sumi", about: "Ink on warm paper, one vermilion sun, a blossom branch.", art: true },
  { id: "bauhaus", name: "Bauhaus", about: "Cream stock, condensed capitals, mustard and pink blocks." },
  { id: "acid", name: "Acid", about: "Grey stock, black ink, acid chartreuse, halftone print." },
  { id: "bloom", name: "Bloom", about: "Cream, deep teal and coral, rounded type, a flat flower.", art: true },
  {
    id: "ostrel",
    name: "Ostrel",
    about: "Linen-toned watercolour patchwork: ochre, terracotta, olive and teal.",
  },
  { id: "wave", name: "Great Wave", about: "Woodblock print: Prussian blue, foam white, a dawn-peach sky.", art: true },
  {
    id: "ninth",
    name: "Ninth Wave",
    about: "Storm at sunrise: molten orange sky, golden sun, deep green sea.",
    art: true,
  },
  {
    id: "brantel",
    name: "Brantel",
    about: "Cubist planes: saturated flats, heavy green outlines, a lilac-grey ground.",
  },
  {
    id: "lumetto",
    name: "Lumetto",
    about: "Cream paper, black ink lines, vermilion, violet and yellow shapes.",
  },
  { id: "sage", name: "Clearline", about: "A clean look: white and paper, ink-black text, a blue accent." },
  {
    id: "terracota",
    name: "Rich Terracota",
    about: "Warm cream, deep cocoa ink, terracotta accent and amber sun-glow.",
    art: true,
  },
];

export const PALETTE_KEYS: readonly (keyof ThemePalette)[] = [
  "bg",
  "surface",
  "surface_2",
  "fg",
  "muted",
  "border",
  "accent",
  "accent_fg",
  "danger",
];

// The id a theme of that name is kept under, as the back end makes it.
export function customThemeId(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return `custom-${slug || "theme"}`;
}

const COLOUR = /^#[0-9a-fA-F]{3,8}$/;
const FONT = /^[^{}<>;@\\]*$/;
const LOGO = /^data:image\/(png|jpeg|gif|webp|svg\+xml);base64,[A-Za-z0-9+/]+={0,2}$/;

// Only a base64 data URL of a picture is drawn as a theme's logo.
export function isDrawableLogo(value: unknown): value is string {
  return typeof value === "string" && LOGO.test(value);
}

function isPalette(value: unknown): value is ThemePalette {
  if (!value || typeof value !== "object") return false;
  const palette = value as Record<string, unknown>;
  return PALETTE_KEYS.every((key) => typeof palette[key] === "string" && COLOUR.test(palette[key] as string));
}

// Whether a theme from the back end or the server may become CSS; `kind`
// names the id prefix it must carry.
export function isSafeTheme(value: unknown, kind: "custom" | "public"): value is CustomTheme {
  if (!value || typeof value !== "object") return false;
  const t = value as Record<string, unknown>;
  const idPattern = kind === "custom" ? /^custom-[a-z0-9-]+$/ : /^public-[a-z0-9-]+$/;
  if (typeof t.id !== "string" || !idPattern.test(t.id)) return false;
  if (typeof t.name !== "string" || t.name === "") return false;
  if (!isPalette(t.light) || !isPalette(t.dark)) return false;
  for (const key of ["font", "display_font", "mono_font"])
    if (typeof t[key] !== "string" || !FONT.test(t[key] as string)) return false;
  if (typeof t.radius !== "number" || !Number.isFinite(t.radius)) return false;
  const opacity = t.logo_opacity;
  if (opacity !== undefined && opacity !== null && (typeof opacity !== "number" || !Number.isFinite(opacity)))
    return false;
  return true;
}

const SHADOWS = {
  none: ["none", "none"],
  soft: ["0 4px 24px rgba(0,0,0,.08)", "0 4px 24px rgba(0,0,0,.6)"],
  strong: ["0 8px 32px rgba(0,0,0,.25)", "0 8px 32px rgba(0,0,0,.75)"],
} as const;

function paletteDeclarations(p: ThemePalette, shadow: string, indent: string): string {
  return [
    `--bg: ${p.bg};`,
    `--surface: ${p.surface};`,
    `--surface-2: ${p.surface_2};`,
    `--fg: ${p.fg};`,
    `--muted: ${p.muted};`,
    `--border: ${p.border};`,
    `--accent: ${p.accent};`,
    `--accent-fg: ${p.accent_fg};`,
    `--danger: ${p.danger};`,
    `--fire: ${p.accent};`,
    `--fire-2: color-mix(in srgb, ${p.accent} 60%, #ffffff);`,
    `--shadow: ${shadow};`,
  ]
    .map((line) => indent + line)
    .join("\n");
}

// The style element's text for a custom or public theme (already checked
// with isSafeTheme).
export function customThemeCss(t: CustomTheme): string {
  const sel = `html[data-theme="${t.id}"]`;
  const [lightShadow, darkShadow] = SHADOWS[t.shadow] ?? SHADOWS.soft;
  const radius = Math.max(0, Math.round(t.radius));
  const lines = [
    `${sel} {`,
    paletteDeclarations(t.light, lightShadow, "  "),
    `  --font: ${t.font};`,
    `  --serif: ${t.display_font};`,
    `  --mono: ${t.mono_font};`,
    `  --radius: ${radius}px;`,
    `  --radius-sm: ${Math.min(radius, 14)}px;`,
    `  --slot-radius: ${radius + 6}px;`,
    `}`,
    `@media (prefers-color-scheme: dark) {`,
    `  ${sel} {`,
    paletteDeclarations(t.dark, darkShadow, "    "),
    `  }`,
    `}`,
    `${sel} h1, ${sel} h2, ${sel} h3, ${sel} .title { font-family: var(--serif); }`,
  ];
  // Drawn only as a background picture, where an SVG's scripts cannot run.
  if (isDrawableLogo(t.logo)) {
    const opacity = typeof t.logo_opacity === "number" ? t.logo_opacity : 0.9;
    lines.push(
      `${sel} body::before { content: ""; position: fixed; right: var(--art-inset-x, 16px); ` +
        `bottom: var(--art-inset-y, 16px); width: calc(72px * var(--art-scale, 1)); ` +
        `height: calc(72px * var(--art-scale, 1)); background: url("${t.logo}") no-repeat right bottom / contain; ` +
        `opacity: var(--art-opacity, ${opacity}); pointer-events: none; }`,
    );
  }
  return lines.join("\n") + "\n";
}

export type Appearance = "system" | "light" | "dark";
export type Motion = "system" | "on" | "off";

// The media text a rewritten rule gets: "all" where the setting forces the
// condition on, "not all" where it forces it off, the original for "system";
// rules about other conditions keep their text.
export function mediaTextFor(original: string, mode: Appearance, motion: Motion): string {
  const text = original.replace(/\s+/g, " ").toLowerCase();
  if (text.includes("prefers-color-scheme: dark") && mode !== "system") return mode === "dark" ? "all" : "not all";
  if (text.includes("prefers-reduced-motion: reduce") && motion !== "system")
    return motion === "off" ? "all" : "not all";
  return original;
}

// The nine colour tokens pages receive, in the order of the description.
export const COLOUR_TOKENS: readonly [string, string][] = [
  ["--qemo-bg", "--bg"],
  ["--qemo-surface", "--surface"],
  ["--qemo-surface-2", "--surface-2"],
  ["--qemo-fg", "--fg"],
  ["--qemo-muted", "--muted"],
  ["--qemo-border", "--border"],
  ["--qemo-accent", "--accent"],
  ["--qemo-accent-fg", "--accent-fg"],
  ["--qemo-danger", "--danger"],
];

export type ShapeValues = {
  radius: string;
  borderWidth: string;
  shadow: string;
};

// The tokens pushed to every frame and to the desktop widgets, derived from
// the host's variables (read by `host`) and the composer's shape.
export function pageTokens(host: (name: string) => string, dark: boolean, shape: ShapeValues): Record<string, string> {
  const tokens: Record<string, string> = {};
  for (const [token, variable] of COLOUR_TOKENS) {
    const value = host(variable).trim();
    if (value) tokens[token] = value;
  }
  tokens["--qemo-success"] = dark ? "#4ade80" : "#15803d";
  tokens["--qemo-radius"] = shape.radius || "12px";
  tokens["--qemo-border-width"] = shape.borderWidth || "1px";
  tokens["--qemo-shadow"] = shape.shadow || "none";
  for (const [token, variable] of [
    ["--qemo-font-display", "--serif"],
    ["--qemo-font", "--font"],
    ["--qemo-mono", "--mono"],
  ]) {
    const value = host(variable).trim();
    if (value) tokens[token] = value;
  }
  return tokens;
}

export type ThemeDescriptionInput = {
  name?: string | null;
  about?: string | null;
  dark: boolean;
  light: Record<string, string>; // tokens read with the light appearance forced
  darkTokens: Record<string, string>; // the same with dark forced
  shape: ShapeValues;
};

function tokenLine(tokens: Record<string, string>): string {
  return COLOUR_TOKENS.map(([token]) => `${token}: ${tokens[token] ?? ""};`).join(" ");
}

// The seven lines that tell the model which theme is in force.
export function describeTheme(d: ThemeDescriptionInput): string {
  const name = d.name || "Default";
  const about = d.name && d.about ? ` (${d.about})` : "";
  const current = d.dark ? d.darkTokens : d.light;
  const shadow = !d.shape.shadow || d.shape.shadow === "none" ? "none (flat)" : d.shape.shadow;
  return [
    `Theme: ${name}${about}. The user's appearance is currently ${d.dark ? "dark" : "light"}.`,
    `Light: ${tokenLine(d.light)}`,
    `Dark: ${tokenLine(d.darkTokens)}`,
    `Text font (--qemo-font): ${current["--qemo-font"] ?? ""}`,
    `Display font for titles and headings (--qemo-font-display): ${current["--qemo-font-display"] ?? ""}`,
    `Mono font (--qemo-mono): ${current["--qemo-mono"] ?? ""}`,
    `Shape: corner radius ${d.shape.radius || "12px"} on inputs, cards and buttons (--qemo-radius), border width ${
      d.shape.borderWidth || "1px"
    } in --qemo-border, shadow ${shadow}.`,
  ].join("\n");
}

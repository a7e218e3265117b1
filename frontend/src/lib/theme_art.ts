// The corner picture of a theme (a built-in's art or a custom theme's logo)
// and the person's changes to it, kept per theme id: hidden or not, which
// corner, the distance from the edges, the size, the opacity and a few
// declarations of their own. The pictures are drawn as pseudo-elements of the
// body whose position the theme sheets read from the --art-* variables.

export type ArtCorner = "bottom-right" | "bottom-left" | "top-right" | "top-left";

export type ArtSettings = {
  hidden: boolean;
  corner: ArtCorner;
  insetX: number;
  insetY: number;
  scale: number;
  opacity: number;
  css: string;
};

export const ART_CORNERS: readonly ArtCorner[] = ["bottom-right", "bottom-left", "top-right", "top-left"];

// Drawn with these when a theme's sheet has nothing of its own.
export const ART_DEFAULTS: ArtSettings = {
  hidden: false,
  corner: "bottom-right",
  insetX: 0,
  insetY: 0,
  scale: 1,
  opacity: 0.35,
  css: "",
};

export const ART_LIMITS = {
  inset: [0, 400],
  scale: [0.25, 3],
  opacity: [0.05, 1],
  css: 500,
} as const;

// Own declarations go inside one rule of the page's style sheet; anything that
// could close that rule, open another, start an at-rule or a comment, or leave
// a string open would reach beyond the picture.
export function validArtCss(css: string): boolean {
  if (typeof css !== "string" || css.length > ART_LIMITS.css) return false;
  if (/[{}<>@\\]/.test(css) || css.includes("/*")) return false;
  return (css.split('"').length - 1) % 2 === 0 && (css.split("'").length - 1) % 2 === 0;
}

function within(value: unknown, [low, high]: readonly [number, number], fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(high, Math.max(low, value)) : fallback;
}

// Any stored or typed value made whole; a bad field takes its default.
export function normalizeArt(value: unknown): ArtSettings {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const d = ART_DEFAULTS;
  return {
    hidden: v.hidden === true,
    corner: ART_CORNERS.includes(v.corner as ArtCorner) ? (v.corner as ArtCorner) : d.corner,
    insetX: Math.round(within(v.insetX, ART_LIMITS.inset, d.insetX)),
    insetY: Math.round(within(v.insetY, ART_LIMITS.inset, d.insetY)),
    scale: within(v.scale, ART_LIMITS.scale, d.scale),
    opacity: within(v.opacity, ART_LIMITS.opacity, d.opacity),
    css: typeof v.css === "string" && validArtCss(v.css) ? v.css.trim() : "",
  };
}

const PLACES: Record<ArtCorner, string> = {
  "bottom-right":
    "top: auto; left: auto; right: var(--art-inset-x, 0); bottom: calc(var(--art-inset-y, 0px) + var(--art-floor, 0px));",
  "bottom-left":
    "top: auto; right: auto; left: var(--art-inset-x, 0); bottom: calc(var(--art-inset-y, 0px) + var(--art-floor, 0px));",
  "top-right": "bottom: auto; left: auto; right: var(--art-inset-x, 0); top: var(--art-inset-y, 0);",
  "top-left": "bottom: auto; right: auto; left: var(--art-inset-x, 0); top: var(--art-inset-y, 0);",
};

// The rules that put the person's changes on the theme `id` (an id already
// known to be a built-in's or to match the safe pattern).
export function artCss(id: string, settings: ArtSettings): string {
  const root = `html[data-theme="${id}"]:root`;
  const pictures = `${root} body::before, ${root} body::after`;
  const s = normalizeArt(settings);
  if (s.hidden) return `${pictures} { display: none; }\n`;
  const [x, y] = s.corner.split("-").reverse();
  return (
    [
      `${root} { --art-inset-x: ${s.insetX}px; --art-inset-y: ${s.insetY}px; --art-scale: ${s.scale}; ` +
        `--art-opacity: ${s.opacity}; }`,
      `${pictures} { ${PLACES[s.corner]} background-position: ${x} ${y}; ${s.css} }`,
    ].join("\n") + "\n"
  );
}

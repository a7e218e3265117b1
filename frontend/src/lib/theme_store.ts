// The main window's theme state behind `window.qemoThemes`: which theme is in
// use, the custom and public themes this window knows, the appearance and
// motion settings, and applying them to the page. Kept in local storage.
import { ART_CORNERS, ART_DEFAULTS, artCss, type ArtSettings, normalizeArt, validArtCss } from "./theme_art";
import {
  BUILTIN_THEMES,
  type CustomTheme,
  customThemeCss,
  DEFAULT_THEME,
  isDrawableLogo,
  isSafeTheme,
  mediaTextFor,
  type Appearance,
  type Motion,
} from "./theme_engine";

const KEY_THEME = "brisel-theme";
const KEY_CUSTOM = "brisel-custom-themes";
const KEY_PUBLIC = "brisel-public-themes";
const KEY_MODE = "brisel-mode";
const KEY_MOTION = "brisel-motion";
const KEY_ART = "brisel-art";
const MODES: readonly Appearance[] = ["system", "light", "dark"];
const MOTIONS: readonly Motion[] = ["system", "on", "off"];

export type ThemeEntry = {
  id: string;
  name: string;
  kind: "builtin" | "custom" | "public";
  owner?: string;
  // The swatch picture's address; none for a public theme listed briefly.
  swatch?: string;
  public?: boolean;
  // Whether it draws a corner picture.
  art: boolean;
};

const SWATCH = /^data:image\/svg\+xml;base64,[A-Za-z0-9+/]+={0,2}$/;

function readArt(storage: Storage): Record<string, ArtSettings> {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(KEY_ART) ?? "{}");
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).map(([id, value]) => [id, normalizeArt(value)]));
  } catch {
    return {};
  }
}

function readList(storage: Storage, key: string, kind: "custom" | "public"): CustomTheme[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(key) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((t): t is CustomTheme => isSafeTheme(t, kind)) : [];
  } catch {
    return [];
  }
}

const watchedLinks = new WeakSet<HTMLLinkElement>();

export function createThemeStore(storage: Storage, doc: Document, prefersDark: () => boolean) {
  let customs = readList(storage, KEY_CUSTOM, "custom");
  let publics = readList(storage, KEY_PUBLIC, "public");
  const listeners = new Set<() => void>();
  const originals = new WeakMap<CSSMediaRule, string>();
  const stored = <T extends string>(key: string, allowed: readonly T[]): T => {
    const value = storage.getItem(key) as T | null;
    return value && allowed.includes(value) ? value : allowed[0];
  };
  let mode = stored(KEY_MODE, MODES);
  let motion = stored(KEY_MOTION, MOTIONS);
  let artChanges = readArt(storage);
  let artPreview: { id: string; settings: ArtSettings } | null = null;

  const find = (id: string) => customs.find((t) => t.id === id) ?? publics.find((t) => t.id === id);
  const exists = (id: string) => BUILTIN_THEMES.some((b) => b.id === id) || find(id) !== undefined;
  const hasArt = (id: string) => BUILTIN_THEMES.some((b) => b.id === id && b.art) || isDrawableLogo(find(id)?.logo);

  // A logo sits closer to the edge than a built-in's art and keeps the
  // opacity its theme asks for.
  function artDefaults(id: string): ArtSettings {
    const theme = find(id);
    if (!theme) return ART_DEFAULTS;
    const opacity = typeof theme.logo_opacity === "number" ? theme.logo_opacity : 0.9;
    return normalizeArt({ ...ART_DEFAULTS, insetX: 16, insetY: 16, opacity });
  }

  function artOf(id: string): ArtSettings {
    const saved = artChanges[id];
    return saved ? saved : artDefaults(id);
  }

  function applyArt() {
    const id = current();
    const settings = artPreview?.id === id ? artPreview.settings : artChanges[id];
    let style = doc.getElementById("theme-art") as HTMLStyleElement | null;
    if (!settings) {
      style?.remove();
      return;
    }
    if (!style) {
      style = doc.createElement("style");
      style.id = "theme-art";
      doc.head.appendChild(style);
    }
    style.textContent = artCss(id, settings);
  }

  // Whether a media rule was given another text than its sheet's own.
  let rewritten = false;

  function rewriteMedia() {
    // Following the system keeps every rule as its sheet wrote it: unless an
    // earlier choice rewrote some, there is nothing to visit. Visiting makes
    // an object for every rule of every sheet, the slowest step of the main
    // page's start.
    if (mode === "system" && motion === "system" && !rewritten) return;
    const MediaRule = doc.defaultView?.CSSMediaRule;
    const visit = (rules: CSSRuleList) => {
      for (const rule of Array.from(rules)) {
        if (MediaRule && rule instanceof MediaRule) {
          const media = rule;
          if (!originals.has(media)) originals.set(media, media.media.mediaText);
          const wanted = mediaTextFor(originals.get(media)!, mode, motion);
          if (media.media.mediaText !== wanted) {
            media.media.mediaText = wanted;
            rewritten = true;
          }
        }
        if ("cssRules" in rule) visit((rule as CSSGroupingRule).cssRules);
      }
    };
    for (const sheet of Array.from(doc.styleSheets)) {
      try {
        visit(sheet.cssRules);
      } catch {
        // A sheet not yet loaded is rewritten on its load event.
      }
    }
  }

  function apply() {
    const id = current();
    const root = doc.documentElement;
    root.dataset.theme = id;
    const builtin = BUILTIN_THEMES.some((b) => b.id === id);
    let link = doc.getElementById("theme-sheet") as HTMLLinkElement | null;
    let style = doc.getElementById("theme-style") as HTMLStyleElement | null;
    if (builtin) {
      style?.remove();
      if (!link) {
        link = doc.createElement("link");
        link.id = "theme-sheet";
        link.rel = "stylesheet";
        doc.head.appendChild(link);
      }
      // The main page links the default theme in its head, so it loads with
      // the page instead of after the script; that link is taken over here.
      if (!watchedLinks.has(link)) {
        watchedLinks.add(link);
        link.addEventListener("load", () => {
          rewriteMedia();
          changed();
        });
      }
      const href = `themes/${id}.css`;
      if (link.getAttribute("href") !== href) link.setAttribute("href", href);
    } else {
      link?.remove();
      if (!style) {
        style = doc.createElement("style");
        style.id = "theme-style";
        doc.head.appendChild(style);
      }
      style.textContent = customThemeCss(find(id)!);
    }
    applyArt();
    rewriteMedia();
  }

  function changed() {
    for (const fn of Array.from(listeners)) fn();
  }

  function current(): string {
    const id = storage.getItem(KEY_THEME) ?? DEFAULT_THEME;
    return exists(id) ? id : DEFAULT_THEME;
  }

  function set(id: string): boolean {
    if (!exists(id)) return false;
    storage.setItem(KEY_THEME, id);
    apply();
    changed();
    return true;
  }

  // The theme in use that disappeared gives way to the default.
  function settle() {
    const wanted = storage.getItem(KEY_THEME);
    if (wanted && !exists(wanted)) storage.setItem(KEY_THEME, DEFAULT_THEME);
    apply();
    changed();
  }

  const swatchOf = (t: CustomTheme) => (typeof t.swatch === "string" && SWATCH.test(t.swatch) ? t.swatch : undefined);

  function saveCustoms() {
    storage.setItem(KEY_CUSTOM, JSON.stringify(customs));
  }

  return {
    list(): ThemeEntry[] {
      return [
        ...BUILTIN_THEMES.map((b) => ({
          id: b.id,
          name: b.name,
          kind: "builtin" as const,
          swatch: `themes/${b.id}-swatch.svg`,
          art: b.art === true,
        })),
        ...customs.map((c) => ({
          id: c.id,
          name: c.name,
          kind: "custom" as const,
          swatch: swatchOf(c),
          public: c.public === true,
          art: hasArt(c.id),
        })),
        ...publics.map((p) => ({
          id: p.id,
          name: p.name,
          kind: "public" as const,
          owner: typeof p.owner_name === "string" ? p.owner_name : undefined,
          swatch: swatchOf(p),
          art: hasArt(p.id),
        })),
      ];
    },
    current,
    find,
    set,
    // A theme the assistant just made: kept under its id, public when the
    // earlier one of that id was, and switched to.
    addCustom(spec: CustomTheme): boolean {
      const earlier = customs.find((t) => t.id === spec.id);
      const theme = earlier?.public ? { ...spec, public: true as const } : spec;
      if (!isSafeTheme(theme, "custom")) return false;
      customs = [...customs.filter((t) => t.id !== theme.id), theme];
      saveCustoms();
      return set(theme.id);
    },
    customs: () => customs.slice(),
    replaceCustoms(list: unknown[]) {
      customs = list.filter((t): t is CustomTheme => isSafeTheme(t, "custom"));
      saveCustoms();
      settle();
    },
    replacePublic(list: unknown[]) {
      const before = new Map(publics.map((p) => [p.id, p]));
      publics = list
        .filter((t): t is CustomTheme => isSafeTheme(t, "public"))
        .map((p) => {
          const old = before.get(p.id);
          return !p.logo && old?.logo && old.logo_rev === p.logo_rev ? { ...p, logo: old.logo } : p;
        });
      storage.setItem(KEY_PUBLIC, JSON.stringify(publics));
      settle();
    },
    // The public theme in use whose logo has yet to be fetched.
    publicLogoWanted(): string | null {
      const p = publics.find((t) => t.id === current());
      return p && p.logo_rev !== undefined && !p.logo ? p.id : null;
    },
    setPublicLogo(id: string, logo: string | null) {
      publics = publics.map((p) => (p.id === id ? { ...p, logo } : p));
      storage.setItem(KEY_PUBLIC, JSON.stringify(publics));
      if (current() === id) settle();
    },
    removeCustom(id: string) {
      customs = customs.filter((t) => t.id !== id);
      saveCustoms();
      settle();
    },
    mode: () => mode,
    setMode(m: Appearance, silent = false) {
      if (!MODES.includes(m)) return;
      mode = m;
      storage.setItem(KEY_MODE, m);
      rewriteMedia();
      if (!silent) changed();
    },
    modes: () => MODES.slice(),
    isDark: () => (mode === "system" ? prefersDark() : mode === "dark"),
    motion: () => motion,
    setMotion(m: Motion) {
      if (!MOTIONS.includes(m)) return;
      motion = m;
      storage.setItem(KEY_MOTION, m);
      rewriteMedia();
      changed();
    },
    motions: () => MOTIONS.slice(),
    reducedMotion: () =>
      motion === "off" ||
      (motion === "system" && doc.defaultView?.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true),
    // The corner picture of a theme, as the person changed it.
    art: {
      corners: () => ART_CORNERS.slice(),
      get: (id: string = current()): ArtSettings => artOf(id),
      validCss: validArtCss,
      // Shows changes on the theme in use without keeping them; null ends
      // the preview.
      preview(id: string, settings: Partial<ArtSettings> | null) {
        artPreview = settings ? { id, settings: normalizeArt({ ...artOf(id), ...settings }) } : null;
        applyArt();
      },
      // Keeps the changes (null forgets them, back to the theme's own); own
      // declarations that could reach beyond the picture are refused.
      save(id: string, settings: Partial<ArtSettings> | null): boolean {
        if (settings && settings.css !== undefined && !validArtCss(settings.css)) return false;
        const next = { ...artChanges };
        if (settings) next[id] = normalizeArt({ ...artOf(id), ...settings });
        else delete next[id];
        artChanges = next;
        storage.setItem(KEY_ART, JSON.stringify(artChanges));
        artPreview = null;
        applyArt();
        return true;
      },
    },
    onChange(fn: () => void) {
      listeners.add(fn);
    },
    offChange(fn: () => void) {
      listeners.delete(fn);
    },
    apply,
  };
}

export type ThemeStore = ReturnType<typeof createThemeStore>;

// The main window's theme state behind `window.qemoThemes`: which theme is in
// use, the custom and public themes this window knows, the appearance and
// motion settings, and applying them to the page. Kept in local storage.
import {BUILTIN_THEMES, type CustomTheme, customThemeCss, DEFAULT_THEME, isSafeTheme, mediaTextFor, type Appearance, type Motion,} from "./theme_engine";

const KEY_THEME = "brisel-theme";
const KEY_CUSTOM = "brisel-custom-themes";
const KEY_PUBLIC = "brisel-public-themes";
const KEY_MODE = "brisel-mode";
const KEY_MOTION = "brisel-motion";
const MODES: readonly Appearance[] = ["system", "light", "dark"];
const MOTIONS: readonly Motion[] = ["system", "on", "off"];

export type ThemeEntry = {
  id: string; name: string; kind: "builtin" | "custom" | "public";
  owner?: string
};

function readList(storage: Storage, key: string, kind: "custom"|"public"): CustomTheme[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(key) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((t): t is CustomTheme => isSafeTheme(t, kind)) : [];
  } catch {
    return [];
  }
}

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

  const find = (id: string) => customs.find((t) => t.id === id) ?? publics.find((t) => t.id === id);
  const exists = (id: string) => BUILTIN_THEMES.some((b) => b.id === id) || find(id) !== undefined;

  function rewriteMedia() {
    const MediaRule = doc.defaultView?.CSSMediaRule;
    const visit = (rules: CSSRuleList) => {
      for (const rule of Array.from(rules)) {
        if (MediaRule && rule instanceof MediaRule) {
          const media = rule;
          if (!originals.has(media)) originals.set(media, media.media.mediaText);
          const wanted = mediaTextFor(originals.get(media)!, mode, motion);
          if (media.media.mediaText !== wanted) media.media.mediaText = wanted;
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
        link.addEventListener("load", () => {
          rewriteMedia();
          changed();
        });
        doc.head.appendChild(link);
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

  function saveCustoms() {
    storage.setItem(KEY_CUSTOM, JSON.stringify(customs));
  }

  return {
    list(): ThemeEntry[] {
      return [
        ...BUILTIN_THEMES.map((b) => ({id: b.id, name: b.name, kind: "builtin" as const})),
        ...customs.map((c) => ({id: c.id, name: c.name, kind: "custom" as const})),
        ...publics.map((p) => ({id: p.id, name: p.name, kind: "public" as const, owner: p.owner_name})),
      ];
    },
    current,
    find,
    set,
    // A theme the assistant just made: kept under its id, public when the
    // earlier one of that id was, and switched to.
    addCustom(spec: CustomTheme): boolean {
      const earlier = customs.find((t) => t.id === spec.id);
      const theme = earlier?.public ? {...spec, public: true as const} : spec;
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
      publics = list.filter((t): t is CustomTheme => isSafeTheme(t, "public")).map((p) => {
        const old = before.get(p.id);
        return !p.logo && old?.logo && old.logo_rev === p.logo_rev ? {...p, logo: old.logo} : p;
      });
      storage.setItem(KEY_PUBLIC, JSON.stringify(publics));
      settle();
    },
    // The public theme in use whose logo has yet to be fetched.
    publicLogoWanted(): string |
        null {
          const p = publics.find((t) => t.id === current());
          return p && p.logo_rev !== undefined && !p.logo ? p.id : null;
        },
    setPublicLogo(id: string, logo: string|null) {
      publics = publics.map((p) => (p.id === id ? {...p, logo} : p));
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
    reducedMotion: () => motion === "off" ||
        (motion === "system" &&
         doc.defaultView?.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true),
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

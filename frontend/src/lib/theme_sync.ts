// Carries the theme in force to everything that shows it: the frames of
// generated pages, the desktop widgets, the tray and the model's requests;
// and keeps this window's themes in step with the library and the server.
import type { Api } from "./api";
import { describeTheme, pageTokens, type CustomTheme, customThemeId, type ShapeValues } from "./theme_engine";
import type { ThemeStore } from "./theme_store";

type Deps = {
  store: ThemeStore;
  doc: Document;
  commands: Api;
  // Calls a command that may not exist yet; its failure is ignored.
  callQuietly(name: string, args: Record<string, unknown>): void;
  sendToFrames(): void;
  // The desktop widgets' texts and the status-bar menu's, in the interface language.
  labels(): Record<string, string>;
  trayLabels(): { show: string; quit: string };
  say(text: string): void;
};

function composerShape(doc: Document): ShapeValues {
  const box = doc.querySelector(".composer-area textarea");
  const view = doc.defaultView;
  if (!box || !view) return { radius: "12px", borderWidth: "1px", shadow: "none" };
  const style = view.getComputedStyle(box);
  return {
    radius: style.borderTopLeftRadius || "12px",
    borderWidth: style.borderTopWidth || "1px",
    shadow: style.boxShadow && style.boxShadow !== "" ? style.boxShadow : "none",
  };
}

export function createThemeSync(deps: Deps) {
  const { store, doc } = deps;
  const host = (name: string) => doc.defaultView?.getComputedStyle(doc.documentElement).getPropertyValue(name) ?? "";

  function pushed() {
    const dark = store.isDark();
    return { dark, tokens: pageTokens(host, dark, composerShape(doc)) };
  }

  function push() {
    deps.sendToFrames();
    const { dark, tokens } = pushed();
    deps.callQuietly("desktop_widget_theme", { theme: { dark, tokens, labels: deps.labels() } });
    deps.callQuietly("set_tray_labels", deps.trayLabels());
  }

  // Both appearances are read with the mode forced to each, then restored.
  function description(): string {
    const mode = store.mode();
    const dark = store.isDark();
    store.setMode("light", true);
    const light = pageTokens(host, false, composerShape(doc));
    store.setMode("dark", true);
    const darkTokens = pageTokens(host, true, composerShape(doc));
    store.setMode(mode, true);
    const id = store.current();
    const custom = store.find(id);
    const builtin = store.list().find((t) => t.id === id);
    return describeTheme({
      name: custom?.name ?? builtin?.name ?? null,
      about: custom?.about ?? null,
      dark,
      light,
      darkTokens,
      shape: composerShape(doc),
    });
  }

  // A theme the assistant designed: kept in this window's copy and used.
  function received(theme: CustomTheme) {
    const spec = { ...theme, id: customThemeId(String(theme.name ?? "")) };
    if (store.addCustom(spec)) deps.say(spec.name);
  }

  let refreshedFor: string | null = null;
  // Once per account: the library's custom themes, then the public ones.
  async function refresh(account: string) {
    if (refreshedFor === account) return;
    refreshedFor = account;
    try {
      store.replaceCustoms(await deps.commands.get_custom_themes({ local: store.customs() }));
      store.replacePublic(await deps.commands.public_themes());
      const wanted = store.publicLogoWanted();
      if (wanted) {
        const found = await deps.commands.public_theme({ id: wanted });
        if (found?.logo) store.setPublicLogo(wanted, found.logo);
      }
    } catch {
      // Offline or locked: this window keeps its copy and tries next time.
      refreshedFor = null;
    }
  }

  store.onChange(push);
  return { pushed, push, description, received, refresh };
}

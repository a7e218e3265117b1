// The main window's prompts button: opens the prompts panel beside the app
// on screen, or dismisses it when it is open.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, PromptsContent, PromptsItem } from "../lib/api";
import { t } from "../lib/i18n";
import { toast } from "../kit/host";
import { isUseMessage, PROMPTS_CHANNEL } from "./channel";
import { toastError } from "../kit/command";

// The app in front: the frame that shows it, its title and its requests,
// oldest first (the owner's public prompts first when it is a copy).
export type FrontApp = {
  frame: string;
  title: string;
  own: string[];
  owner?: string[];
};

let frontApp: () => FrontApp | null = () => null;
const followers = new Set<(again: boolean) => void>();

// The screen tells the button which app is in front.
export function setFrontApp(source: () => FrontApp | null): void {
  frontApp = source;
}

// The screen says another app (or none) came to the front: an open panel
// follows it.
export function frontAppChanged(): void {
  for (const follow of followers) follow(false);
}

// The theme or the language changed: an open panel is drawn anew.
export function promptsLookChanged(): void {
  for (const follow of followers) follow(true);
}

const THEME_TOKENS: [string, string][] = [
  ["--qemo-fg", "--fg"],
  ["--qemo-surface", "--surface"],
  ["--qemo-surface-2", "--surface-2"],
  ["--qemo-muted", "--muted"],
  ["--qemo-border", "--border"],
  ["--qemo-accent", "--accent"],
  ["--qemo-radius", "--radius-sm"],
  ["--qemo-font", "--font"],
];

function rows(prompts: string[]): PromptsItem[] {
  return prompts.map((p, i) => ({ p, follow: i > 0 }));
}

export function promptsContent(app: FrontApp, doc: Document = document): PromptsContent {
  const items: PromptsItem[] = [];
  if (app.owner && app.owner.length > 0) {
    items.push({ credit: t("prompts_window.credit_owner") }, ...rows(app.owner));
    if (app.own.length > 0) items.push({ credit: t("prompts_window.credit_own") }, ...rows(app.own));
  } else {
    items.push(...rows(app.own));
  }
  const count = items.filter((item) => "p" in item).length;
  const style = getComputedStyle(doc.documentElement);
  const tokens: Record<string, string> = {};
  for (const [token, source] of THEME_TOKENS) {
    const value = style.getPropertyValue(source).trim();
    if (value) tokens[token] = value;
  }
  const media = (query: string) => typeof window.matchMedia === "function" && window.matchMedia(query).matches;
  return {
    title: app.title || t("prompts_window.title"),
    sub: count === 1 ? t("prompts_window.sub_one") : t("prompts_window.sub", { count }),
    items,
    labels: {
      copy: t("prompts_window.copy"),
      copied: t("prompts_window.copied"),
      copy_failed: t("prompts_window.copy_failed"),
      use: t("prompts_window.use"),
      close: t("prompts_window.close"),
    },
    theme: { tokens, dark: media("(prefers-color-scheme: dark)") },
    reduced: media("(prefers-reduced-motion: reduce)"),
  };
}

const hasPrompts = (app: FrontApp) => app.own.length > 0 || (app.owner ?? []).length > 0;
const report = (e: unknown) => toastError(e);

import type { Listen } from "../lib/events";

export function PromptsButton({ commands, listen }: { commands: Api; listen: Listen }) {
  const [open, setOpen] = useState(false);
  // The frame whose prompts the panel shows, while it is open.
  const showing = useRef<string | null>(null);
  useEffect(
    () =>
      listen("prompts://closed", () => {
        showing.current = null;
        setOpen(false);
      }),
    [],
  );
  useEffect(() => {
    const follow = (again: boolean) => {
      if (showing.current === null) return;
      const app = frontApp();
      if (app?.frame === showing.current && !again) return;
      if (!app || !hasPrompts(app)) {
        void commands.prompts_window_dismiss().catch(report);
        return;
      }
      showing.current = app.frame;
      void commands.prompts_window_open({ content: promptsContent(app) }).catch(report);
    };
    followers.add(follow);
    return () => void followers.delete(follow);
  }, []);
  const press = async () => {
    if (open) {
      await commands.prompts_window_dismiss();
      return;
    }
    const app = frontApp();
    if (!app) {
      toast(t("prompts_window.open_app_first"));
      return;
    }
    if (!hasPrompts(app)) {
      toast(t("prompts_window.none"));
      return;
    }
    await commands.prompts_window_open({ content: promptsContent(app) });
    // A late answer for an app that has left the front changes nothing.
    if (frontApp()?.frame === app.frame) {
      showing.current = app.frame;
      setOpen(true);
    }
  };
  return (
    <button type="button" class="button prompts-button" aria-pressed={open} onClick={() => void press().catch(report)}>
      {t("prompts_window.button")}
    </button>
  );
}

// "Use" in the panel: the prompt goes into the message box.
export function onPromptUse(put: (text: string) => void): () => void {
  if (typeof BroadcastChannel !== "function") return () => undefined;
  const channel = new BroadcastChannel(PROMPTS_CHANNEL);
  channel.onmessage = (e) => {
    if (isUseMessage(e.data)) put(e.data.payload);
  };
  return () => channel.close();
}

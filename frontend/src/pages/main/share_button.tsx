// The message box's share button: Private or Public in the gallery for the
// saved app on the task's screen, and publishing it on the web. It asks
// whether the app is public whenever the app on screen changes; with no
// library app there, the button is hidden (the tutorial may light it up).
import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../lib/commands";
import { frontTask, onTasks } from "../../lib/front_task";
import { t } from "../../lib/i18n";
import { currentStatus } from "../../lib/status";
import { onShownApp } from "../../stage/screens";
import { toast } from "../../kit/host";
import { toastError } from "../../kit/command";
import { movePopupFocus } from "../../kit/popup_keys";
import { cmdPublish } from "../../cards/publish/publish_commands";
import { makePrivate, openMakePublicCard } from "../../cards/sharing/make_public_card";
import { refreshRatingBar } from "./rating_bar";

let lit = false;
const litWatchers = new Set<() => void>();
export function setShareLit(on: boolean): void {
  lit = on;
  for (const watch of litWatchers) watch();
}

// Whether this account may put an app in the gallery: a library on a server
// and a role that may create apps.
export const mayMakePublic = (): boolean => {
  const status = currentStatus();
  return status?.storage === "api" && status.role !== "guest";
};

export function ShareButton() {
  const [state, setState] = useState<boolean | null>(null);
  const [shine, setShine] = useState(lit);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const asked = useRef(0);
  const ask = () => {
    const mine = ++asked.current;
    commands.current_app_public({ task: frontTask() }).then(
      (answer) => mine === asked.current && setState(answer),
      () => mine === asked.current && setState(null),
    );
  };
  useEffect(() => {
    ask();
    const offApp = onShownApp(ask);
    const offTasks = onTasks(ask);
    const watch = () => setShine(lit);
    litWatchers.add(watch);
    return () => {
      offApp();
      offTasks();
      litWatchers.delete(watch);
    };
  }, []);
  useEffect(() => {
    if (!open) return;
    root.current?.querySelector<HTMLElement>('.composer-share-menu [role^="menuitem"]')?.focus();
    const away = (e: Event) => root.current && !root.current.contains(e.target as Node) && setOpen(false);
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [open]);
  if (state === null && !shine) return null;

  const choose = async (run: () => Promise<unknown>) => {
    setOpen(false);
    try {
      await run();
    } catch (failure) {
      toastError(failure);
    }
    changed();
  };
  // Made public or private: the button and the rating bar ask again.
  const changed = () => {
    ask();
    refreshRatingBar();
  };
  const items = [
    {
      id: "private",
      label: t("sharing.private"),
      checked: state === false,
      run: () =>
        choose(async () => {
          if (state === false) return;
          await makePrivate(commands, frontTask());
          toast(t("sharing.made_private"));
        }),
    },
    ...(mayMakePublic()
      ? [
          {
            id: "public",
            label: t("sharing.public"),
            checked: state === true,
            run: () => choose(() => openMakePublicCard(commands, frontTask(), changed)),
          },
        ]
      : []),
  ];
  return (
    <div class="composer-share-wrap" ref={root}>
      <button
        type="button"
        class={shine ? "icon-button composer-share lit" : "icon-button composer-share"}
        name="share"
        title={t("sharing.button")}
        aria-label={t("sharing.button")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
          <path
            d="M10 2.8v10M6.4 6.2 10 2.8l3.6 3.4M4.5 10.5v5a1.5 1.5 0 0 0 1.5 1.5h8a1.5 1.5 0 0 0 1.5-1.5v-5"
            fill="none"
            stroke="currentColor"
            stroke-width="1.5"
            stroke-linecap="round"
            stroke-linejoin="round"
          />
        </svg>
      </button>
      {open && (
        <div
          class="menu-popup composer-share-menu"
          role="menu"
          onKeyDown={(e) => {
            if (movePopupFocus(e, e.currentTarget)) return;
            if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              setOpen(false);
              root.current?.querySelector<HTMLElement>(".composer-share")?.focus();
            }
          }}
        >
          {items.map((item) => (
            <button
              key={item.id}
              type="button"
              role="menuitemradio"
              aria-checked={item.checked}
              data-item={item.id}
              class="menu-item"
              onClick={() => void item.run()}
            >
              <span class="menu-check" aria-hidden="true">
                {item.checked ? "✓" : ""}
              </span>
              {item.label}
            </button>
          ))}
          <button
            type="button"
            role="menuitem"
            data-item="publish_web"
            class="menu-item"
            onClick={() => {
              setOpen(false);
              void cmdPublish(commands);
            }}
          >
            <span class="menu-check" aria-hidden="true" />
            {t("sharing.publish_web")}
          </button>
        </div>
      )}
    </div>
  );
}

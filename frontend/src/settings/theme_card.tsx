// The "/theme" line command and its picker: switch to a theme, share or
// delete an own theme, take a public one, and place the theme's corner
// picture. A theme in use that disappears gives way to the default.
import type { ComponentChildren } from "preact";
import { useEffect, useReducer, useState } from "preact/hooks";
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import type { ThemeEntry, ThemeStore } from "../lib/theme_store";
import { customThemeId } from "../lib/theme_engine";
import { ART_LIMITS, type ArtCorner, type ArtSettings } from "../lib/theme_art";
import { Card, ErrorLine, FormRow, Section, Switch } from "../kit/card";
import { closeCard, showCard, toast } from "../kit/host";
import { currentStatus } from "../lib/status";
import { toastError, useCommand } from "../kit/command";

async function deleteTheme(commands: Api, store: ThemeStore, id: string) {
  try {
    store.replaceCustoms(await commands.delete_custom_theme({ id }));
  } catch (e) {
    // Offline or locked: this window forgets it now; the library is asked again on the next refresh.
    store.removeCustom(id);
    toastError(e);
  }
}

function Swatch({ entry }: { entry: ThemeEntry }) {
  // Only ever a picture, so that nothing in it can run.
  return entry.swatch ? (
    <img class="theme-swatch" src={entry.swatch} alt="" width={84} height={36} />
  ) : (
    <span class="theme-swatch theme-swatch-none" aria-hidden="true" />
  );
}

// A public theme listed without its logo gets it once it is in use.
async function fetchPublicLogo(commands: Api, store: ThemeStore) {
  const wanted = store.publicLogoWanted();
  if (!wanted) return;
  try {
    const found = await commands.public_theme({ id: wanted });
    if (found?.logo) store.setPublicLogo(wanted, found.logo);
  } catch {
    // Drawn without its logo; the next refresh asks again.
  }
}

function Pick({
  entry,
  current,
  store,
  commands,
}: {
  entry: ThemeEntry;
  current: string;
  store: ThemeStore;
  commands: Api;
}) {
  const label = entry.owner ? t("theme.by_owner", { name: entry.name, owner: entry.owner }) : entry.name;
  return (
    <button
      type="button"
      class="theme-pick"
      data-theme-id={entry.id}
      aria-pressed={entry.id === current}
      onClick={() => {
        if (store.set(entry.id) && entry.kind === "public") void fetchPublicLogo(commands, store);
      }}
    >
      <Swatch entry={entry} />
      <span class="theme-name">{label}</span>
    </button>
  );
}

// A section whose content brings its own frame.
function Group({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <section class="card-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

type PublicState = "loading" | "ready" | "failed";

function ThemePicker({ commands, store }: { commands: Api; store: ThemeStore }) {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const redraw = () => bump(undefined);
  const [publicState, setPublicState] = useState<PublicState>("loading");
  const { busy, error, fail, run } = useCommand();
  const server = currentStatus()?.storage === "api";

  useEffect(() => {
    store.onChange(redraw);
    return () => store.offChange(redraw);
  }, []);

  // The public list is the server's: asked afresh each time the picker opens.
  const fetchPublic = async () => {
    try {
      store.replacePublic(await commands.public_themes());
      setPublicState("ready");
    } catch (e) {
      setPublicState("failed");
      fail(e);
    }
  };
  useEffect(() => {
    void fetchPublic();
  }, []);

  const act = (work: () => Promise<void>) => run(work, { clear: true });
  const share = (id: string, on: boolean) =>
    act(async () => {
      store.replaceCustoms(await commands.set_custom_theme_public({ id, public: on }));
      await fetchPublic();
    });

  const current = store.current();
  const entries = store.list();
  const builtins = entries.filter((e) => e.kind === "builtin");
  const own = entries.filter((e) => e.kind === "custom");
  const shared = entries.filter((e) => e.kind === "public");
  const inUse = entries.find((e) => e.id === current);

  return (
    <Card title={t("theme.heading")} class="theme-card" onClose={closeCard} busy={busy}>
      <div class="card-sections">
        <Group title={t("theme.builtin")}>
          <div class="theme-grid">
            {builtins.map((entry) => (
              <Pick key={entry.id} entry={entry} current={current} store={store} commands={commands} />
            ))}
          </div>
        </Group>
        {own.length > 0 && (
          <Group title={t("theme.own")}>
            <ul class="list theme-list">
              {own.map((entry) => (
                <li key={entry.id}>
                  <Pick entry={entry} current={current} store={store} commands={commands} />
                  {server && (
                    <button
                      type="button"
                      class="button subtle"
                      name={entry.public ? "unpublish" : "publish"}
                      onClick={() => share(entry.id, !entry.public)}
                    >
                      {entry.public ? t("theme.unpublish") : t("theme.publish")}
                    </button>
                  )}
                  <button
                    type="button"
                    class="button subtle"
                    name="delete"
                    aria-label={t("theme.delete_named", { name: entry.name })}
                    onClick={() => act(() => deleteTheme(commands, store, entry.id))}
                  >
                    {t("theme.delete")}
                  </button>
                </li>
              ))}
            </ul>
          </Group>
        )}
        {server && (
          <Group title={t("theme.public")}>
            {shared.length > 0 ? (
              <div class="theme-grid">
                {shared.map((entry) => (
                  <Pick key={entry.id} entry={entry} current={current} store={store} commands={commands} />
                ))}
              </div>
            ) : (
              <p class="empty">
                {publicState === "loading"
                  ? t("theme.public_loading")
                  : publicState === "failed"
                    ? t("theme.public_failed")
                    : t("theme.public_none")}
              </p>
            )}
          </Group>
        )}
        {inUse?.art && <ArtSection key={current} store={store} id={current} />}
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

// The corner picture of the theme in use: every typed value is shown at once
// and kept when the field is left.
function ArtSection({ store, id }: { store: ThemeStore; id: string }) {
  const [art, setArt] = useState<ArtSettings>(() => store.art.get(id));
  const [css, setCss] = useState(art.css);
  const cssValid = store.art.validCss(css);

  const show = (change: Partial<ArtSettings>) => {
    setArt((last) => ({ ...last, ...change }));
    store.art.preview(id, { ...art, ...change, css: cssValid ? css : art.css });
  };
  const keep = (change: Partial<ArtSettings>) => {
    const next = { ...art, ...change };
    if (store.art.save(id, next)) setArt(store.art.get(id));
  };
  const percent = (e: Event) => Number((e.currentTarget as HTMLInputElement).value) / 100;
  const pixels = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);
  const numberRow = (
    label: string,
    name: string,
    value: number,
    [low, high]: readonly [number, number],
    read: (e: Event) => number,
    field: "insetX" | "insetY" | "scale" | "opacity",
  ) => (
    <FormRow
      label={label}
      control={(rowId) => (
        <input
          id={rowId}
          type="number"
          name={name}
          min={low}
          max={high}
          value={value}
          disabled={art.hidden}
          onInput={(e) => {
            const v = read(e);
            if (Number.isFinite(v)) show({ [field]: v });
          }}
          onChange={(e) => keep({ [field]: read(e) })}
        />
      )}
    />
  );

  return (
    <Section title={t("theme.art")}>
      <FormRow
        label={t("theme.art_show")}
        control={(rowId) => (
          <Switch id={rowId} name="art_shown" checked={!art.hidden} onChange={(on) => keep({ hidden: !on })} />
        )}
      />
      <FormRow
        label={t("theme.art_corner")}
        control={(rowId) => (
          <select
            id={rowId}
            name="art_corner"
            value={art.corner}
            disabled={art.hidden}
            onChange={(e) => keep({ corner: (e.currentTarget as HTMLSelectElement).value as ArtCorner })}
          >
            {store.art.corners().map((corner) => (
              <option key={corner} value={corner}>
                {t(`theme.corner.${corner}`)}
              </option>
            ))}
          </select>
        )}
      />
      {numberRow(t("theme.art_inset_x"), "art_inset_x", art.insetX, ART_LIMITS.inset, pixels, "insetX")}
      {numberRow(t("theme.art_inset_y"), "art_inset_y", art.insetY, ART_LIMITS.inset, pixels, "insetY")}
      {numberRow(
        t("theme.art_size"),
        "art_size",
        Math.round(art.scale * 100),
        [ART_LIMITS.scale[0] * 100, ART_LIMITS.scale[1] * 100],
        percent,
        "scale",
      )}
      {numberRow(
        t("theme.art_opacity"),
        "art_opacity",
        Math.round(art.opacity * 100),
        [ART_LIMITS.opacity[0] * 100, ART_LIMITS.opacity[1] * 100],
        percent,
        "opacity",
      )}
      <FormRow
        label={t("theme.art_css")}
        hint={cssValid ? t("theme.art_css_hint") : t("theme.art_css_invalid")}
        hintClass={cssValid ? undefined : "form-hint-error"}
        control={(rowId) => (
          <input
            id={rowId}
            type="text"
            name="art_css"
            spellcheck={false}
            value={css}
            disabled={art.hidden}
            aria-invalid={!cssValid || undefined}
            onInput={(e) => {
              const text = (e.currentTarget as HTMLInputElement).value;
              setCss(text);
              if (store.art.validCss(text)) store.art.preview(id, { ...art, css: text });
            }}
            onChange={(e) => {
              const text = (e.currentTarget as HTMLInputElement).value;
              if (store.art.validCss(text)) keep({ css: text });
            }}
          />
        )}
      />
      <div class="action-row">
        <button
          type="button"
          class="button subtle"
          name="art_reset"
          onClick={() => {
            store.art.save(id, null);
            const back = store.art.get(id);
            setArt(back);
            setCss(back.css);
          }}
        >
          {t("theme.art_reset")}
        </button>
      </div>
    </Section>
  );
}

// "/theme", "/theme <id>", "/theme delete <name>" or "/theme remove <name>".
export function runThemeCommand(arg: string, commands: Api, store: ThemeStore) {
  const [verb, ...rest] = arg.split(/\s+/);
  if (arg === "") {
    showCard(<ThemePicker commands={commands} store={store} />);
  } else if (verb === "delete" || verb === "remove") {
    const wanted = rest.join(" ").toLowerCase();
    const own = store
      .customs()
      .find((c) => c.id === wanted || c.name.toLowerCase() === wanted || c.id === customThemeId(wanted));
    if (own) void deleteTheme(commands, store, own.id);
    else toast(t("theme.no_such", { name: rest.join(" ") }), { error: true });
  } else if (!store.set(arg)) {
    toast(t("theme.no_such", { name: arg }), { error: true });
  }
}

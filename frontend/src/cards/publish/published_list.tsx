// "My published apps": every page of the account's site with the library
// app it came from. Unpublish asks a second click within 3 seconds.
import { useEffect, useRef, useState } from "preact/hooks";
import type { PublishedPage } from "../../lib/site_api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { closeCard, showCard } from "../../kit/host";
import { errorText } from "../../kit/command";
import { flash } from "../../kit/caption";
import { openSignInCard } from "../account/signin_card";
import type { PublishContext } from "./publish_dialog";
import { ARM_MS } from "./publish_rules";

const REMOVE_MS = 180;

export type PublishedContext = PublishContext & { openApp: (id: number) => void };

async function loadPages(ctx: PublishContext): Promise<PublishedPage[] | null> {
  for (;;) {
    try {
      return (await ctx.commands.published_pages()).pages;
    } catch (failure) {
      const text = errorText(failure);
      if (text.includes("Sign in to your Doskel account")) {
        if (await openSignInCard(ctx.commands)) continue;
        return null;
      }
      flash(text, { error: true });
      return null;
    }
  }
}

export async function cmdPublished(ctx: PublishedContext): Promise<void> {
  const pages = await loadPages(ctx);
  if (pages) showCard(<PublishedCard ctx={ctx} first={pages} />);
}

function PublishedCard({ ctx, first }: { ctx: PublishedContext; first: PublishedPage[] }) {
  const [pages, setPages] = useState(first);
  const [armed, setArmed] = useState<string | null>(null);
  const [leaving, setLeaving] = useState<string | null>(null);
  const [error, setError] = useState("");
  const disarm = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => clearTimeout(disarm.current ?? undefined), []);

  const unpublish = (slug: string) => {
    if (armed !== slug) {
      clearTimeout(disarm.current ?? undefined);
      setArmed(slug);
      disarm.current = setTimeout(() => setArmed(null), ARM_MS);
      return;
    }
    clearTimeout(disarm.current ?? undefined);
    setArmed(null);
    setError("");
    ctx.commands.unpublish_page({ slug }).then(
      () => {
        flash(t("publish.unpublished"));
        setLeaving(slug);
        setTimeout(() => {
          setPages((now) => now.filter((p) => p.slug !== slug));
          setLeaving(null);
        }, REMOVE_MS);
      },
      (failure) => setError(errorText(failure)),
    );
  };

  return (
    <Card
      title={t("published.heading")}
      class="published-card"
      onClose={closeCard}
      actions={
        <button type="button" class="button primary" name="published_close" data-autofocus onClick={closeCard}>
          {t("card.close")}
        </button>
      }
    >
      <p class="published-sub">{pages.length ? t("count.published", { n: pages.length }) : t("published.sub_none")}</p>
      {pages.length === 0 ? (
        <p class="published-empty">{t("published.empty")}</p>
      ) : (
        <ul class="published-list">
          {pages.map((page) => (
            <li key={page.slug} data-slug={page.slug} class={leaving === page.slug ? "leaving" : undefined}>
              <div class="published-text">
                <span class="published-title">{page.title || page.slug}</span>
                <span class="published-url">{page.url ?? page.slug}</span>
              </div>
              <button
                type="button"
                class="button"
                name="published_browser"
                disabled={!page.url}
                onClick={() =>
                  page.url &&
                  ctx.commands
                    .open_in_system_browser({ url: page.url })
                    .catch((failure) => setError(errorText(failure)))
                }
              >
                {t("publish.browser")}
              </button>
              <button
                type="button"
                class="button"
                name="published_in_app"
                disabled={page.app_id === null}
                title={page.app_id === null ? t("published.in_app.none") : undefined}
                onClick={() => {
                  if (page.app_id === null) return;
                  closeCard();
                  ctx.openApp(page.app_id);
                }}
              >
                {t("published.in_app")}
              </button>
              <button
                type="button"
                class={armed === page.slug ? "button danger" : "button"}
                name="published_unpublish"
                onClick={() => unpublish(page.slug)}
              >
                {armed === page.slug ? t("published.confirm") : t("publish.unpublish")}
              </button>
            </li>
          ))}
        </ul>
      )}
      <ErrorLine text={error} />
    </Card>
  );
}

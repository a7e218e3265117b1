// The gallery's rating panel for one app: everyone's ratings with their
// comments, the average recomputed from them (the page's own figures while
// signed out, when the list is empty), and for an app of someone else the
// person's own stars and comment to save or withdraw, and "More" to report
// or block.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { AppRating, PublicApp } from "../../lib/gallery_api";
import { t } from "../../lib/i18n";
import { currentStatus } from "../../lib/status";
import { ErrorLine } from "../../kit/card";
import { errorText } from "../../kit/command";
import { formatWhen } from "../inbox/inbox_card";
import { COMMENT_LIMIT } from "./comment_card";
import { BlockQuestion, MoreMenu, ReportForm, personName, type Target } from "./moderation_forms";
import { StarButtons, StarRow } from "./stars";

type Props = {
  commands: Api;
  app: PublicApp;
  canReport: boolean;
  // Whether the server takes ratings; without, only reporting and blocking.
  ratings: boolean;
  onBack: () => void;
  onOpen: () => void;
  // Someone was blocked: the gallery is asked again without what they made.
  onBlocked: (closeApp: boolean) => void;
};

type Asking = { kind: "report" | "block"; target: Target } | null;

const signedIn = () => {
  const status = currentStatus();
  return status?.storage === "api" ? status.auth.signed_in : status?.me != null;
};

export function averageOf(list: AppRating[]): number {
  return list.length === 0 ? 0 : list.reduce((sum, r) => sum + r.stars, 0) / list.length;
}

export function RatingPanel({ commands, app, canReport, ratings, onBack, onOpen, onBlocked }: Props) {
  const [list, setList] = useState<AppRating[] | null>(null);
  const [stars, setStars] = useState(0);
  const [comment, setComment] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [asking, setAsking] = useState<Asking>(null);
  // The grid the person came from is hidden: the focus comes here.
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => back.current?.focus(), []);
  // A report or block question that went leaves the focus at the panel's head.
  const endAsking = () => {
    setAsking(null);
    setTimeout(() => back.current?.focus());
  };
  const load = () =>
    commands.list_app_ratings({ owner: app.owner, id: app.id }).then(
      (ratings) => {
        setList(ratings);
        const mine = ratings.find((r) => r.mine);
        setStars(mine?.stars ?? 0);
        setComment(mine?.comment ?? "");
      },
      (failure) => {
        setList([]);
        setError(errorText(failure));
      },
    );
  useEffect(() => {
    if (ratings) void load();
  }, [app.owner, app.id]);

  const mine = list?.find((r) => r.mine) ?? null;
  const shown =
    signedIn() && list !== null
      ? { rating: averageOf(list), count: list.length }
      : { rating: app.rating ?? 0, count: app.ratings };
  const save = async (given: number, text: string) => {
    setBusy(true);
    setError("");
    try {
      await commands.rate_public_app({ owner: app.owner, id: app.id, stars: given, comment: text });
      await load();
    } catch (failure) {
      setError(errorText(failure));
    }
    setBusy(false);
  };
  const appTarget: Target = { owner: app.owner, id: app.id, name: app.owner_name, comment: false };
  const title = app.title || t("library.untitled");

  const asked = asking && (
    <div class="rating-asking">
      {asking.kind === "report" ? (
        <ReportForm commands={commands} target={asking.target} onDone={endAsking} />
      ) : (
        <BlockQuestion
          commands={commands}
          target={asking.target}
          onCancel={endAsking}
          onBlocked={() => {
            endAsking();
            if (asking.target.comment) void load();
            onBlocked(!asking.target.comment);
          }}
        />
      )}
    </div>
  );

  return (
    <section class="rating-panel" aria-label={t("rating.panel", { title })}>
      <header class="rating-panel-head">
        <button type="button" class="button subtle" name="back" ref={back} onClick={onBack}>
          {t("rating.back")}
        </button>
        <div class="rating-panel-title">
          <h3>{title}</h3>
          <p class="form-hint">
            {app.mine ? t("gallery.by_you") : app.owner_name}
            {ratings && (
              <>
                {" · "}
                <StarRow rating={shown.rating} />{" "}
                {shown.count === 0
                  ? t("gallery.no_ratings")
                  : t("gallery.rated", { rating: shown.rating.toFixed(1), count: shown.count })}
              </>
            )}
          </p>
        </div>
        <button type="button" class="button primary" name="open_app" onClick={onOpen}>
          {t("rating.open")}
        </button>
        {canReport && !app.mine && (
          <MoreMenu
            target={appTarget}
            onReport={() => setAsking({ kind: "report", target: appTarget })}
            onBlock={() => setAsking({ kind: "block", target: appTarget })}
          />
        )}
      </header>
      {asked}
      {ratings && !app.mine && (
        <form
          class="rating-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (stars > 0) void save(stars, comment.trim());
          }}
        >
          <span class="form-label">{mine ? t("rating.yours") : t("rating.rate")}</span>
          <StarButtons stars={stars} disabled={busy} onPick={setStars} />
          <textarea
            name="comment"
            rows={2}
            maxLength={COMMENT_LIMIT}
            disabled={busy}
            aria-label={t("rating.comment")}
            placeholder={t("rating.comment_placeholder")}
            value={comment}
            onInput={(e) => setComment(e.currentTarget.value)}
          />
          <div class="action-row">
            {mine && (
              <button type="button" class="button" name="withdraw" disabled={busy} onClick={() => void save(0, "")}>
                {t("rating.withdraw")}
              </button>
            )}
            <button type="submit" class="button primary" name="save_rating" disabled={busy || stars === 0}>
              {t("rating.save")}
            </button>
          </div>
        </form>
      )}
      <ErrorLine text={error} />
      {ratings && (
        <ul class="rating-list">
          {list !== null && list.length === 0 && <li class="rating-none">{t("rating.none")}</li>}
          {(list ?? []).map((r) => {
            const target: Target = {
              owner: app.owner,
              id: app.id,
              userId: r.user_id,
              name: r.user_name,
              comment: true,
            };
            return (
              <li
                key={`${r.user_id}/${r.updated}`}
                class={r.mine ? "rating-item mine" : "rating-item"}
                data-user={r.user_id || undefined}
              >
                <div class="rating-item-head">
                  <strong>{r.mine ? t("rating.you") : personName(r.user_name)}</strong>
                  <StarRow rating={r.stars} />
                  <span class="form-hint">{formatWhen(r.updated)}</span>
                  {canReport && r.user_id && !r.mine && (
                    <MoreMenu
                      target={target}
                      onReport={() => setAsking({ kind: "report", target })}
                      onBlock={() => setAsking({ kind: "block", target })}
                    />
                  )}
                </div>
                {r.comment && <p class="rating-comment">{r.comment}</p>}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

// The rating bar under the message box: how the gallery app behind the
// task's screen is rated. For the person's own app it only shows the
// average; otherwise a star saves that many stars with the comment kept,
// and a link adds or edits the comment. Any failure to ask hides the bar.
import { useEffect, useRef, useState } from "preact/hooks";
import type { CurrentRating } from "../../lib/gallery_api";
import { commands } from "../../lib/commands";
import { frontTask, onTasks } from "../../lib/front_task";
import { t } from "../../lib/i18n";
import { onShownApp } from "../../stage/screens";
import { onConversation, turnRunning } from "../../answer/conversation_store";
import { StarButtons, StarRow } from "../../cards/gallery/stars";
import { openCommentCard } from "../../cards/gallery/comment_card";
import { toastError } from "../../kit/command";

// The bar asks again when the app on screen was made public or private.
const askers = new Set<() => void>();
export const refreshRatingBar = () => askers.forEach((ask) => ask());

export function RatingBar() {
  const [rating, setRating] = useState<CurrentRating | null>(null);
  const [saving, setSaving] = useState(false);
  const asked = useRef(0);
  const ask = () => {
    const mine = ++asked.current;
    commands.current_app_rating({ task: frontTask() }).then(
      // An answer of another shape reads as none, as a failure does.
      (answer) => mine === asked.current && setRating(typeof answer?.rating === "number" ? answer : null),
      () => mine === asked.current && setRating(null),
    );
  };
  useEffect(() => {
    ask();
    askers.add(ask);
    const offApp = onShownApp(ask);
    const offTasks = onTasks(ask);
    // A turn holds the task while it runs: ask again once it ended.
    let running = turnRunning();
    const offTurns = onConversation(() => {
      const now = turnRunning();
      if (running && !now) ask();
      running = now;
    });
    return () => {
      offApp();
      offTasks();
      offTurns();
      askers.delete(ask);
    };
  }, []);
  if (!rating) return null;
  const summary =
    rating.ratings === 0
      ? t("gallery.no_ratings")
      : t("gallery.rated", { rating: rating.rating.toFixed(1), count: rating.ratings });
  const save = async (stars: number) => {
    setSaving(true);
    try {
      await commands.rate_public_app({
        owner: rating.owner,
        id: rating.id,
        stars,
        comment: rating.mine?.comment ?? "",
      });
    } catch (failure) {
      toastError(failure);
    }
    setSaving(false);
    ask();
  };
  return (
    <div class="rating-bar" data-owner={rating.owner} data-app={rating.id}>
      {rating.own ? (
        <span class="rating-bar-own">
          <StarRow rating={rating.rating} />
          {t("rating.your_app")}
        </span>
      ) : (
        <>
          <span class="rating-bar-label">
            {rating.owner_name ? t("rating.rate_by", { name: rating.owner_name }) : t("rating.rate")}
          </span>
          <StarButtons stars={rating.mine?.stars ?? 0} disabled={saving} onPick={(n) => void save(n)} />
          <button
            type="button"
            class="link-button"
            name="rating_comment"
            onClick={() => openCommentCard(commands, { owner: rating.owner, id: rating.id, mine: rating.mine }, ask)}
          >
            {rating.mine?.comment ? t("rating.edit_comment") : t("rating.add_comment")}
          </button>
        </>
      )}
      <span class="rating-bar-summary">{summary}</span>
    </div>
  );
}

// Stars as the gallery draws them: a row of five, filled up to the average,
// or five buttons that choose one to five.
import { t } from "../../lib/i18n";

export function StarRow({ rating }: { rating: number }) {
  const full = Math.round(rating);
  return (
    <span class="rating-stars" aria-hidden="true">
      {[1, 2, 3, 4, 5].map((n) => (
        <span key={n} class={n <= full ? "rating-star on" : "rating-star"}>
          ★
        </span>
      ))}
    </span>
  );
}

export function StarButtons(props: { stars: number; disabled?: boolean; onPick: (stars: number) => void }) {
  return (
    <span class="rating-stars star-buttons" role="group" aria-label={t("rating.stars_label")}>
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          class={n <= props.stars ? "rating-star on" : "rating-star"}
          name={`star_${n}`}
          aria-pressed={n === props.stars}
          aria-label={t("rating.give_stars", { n })}
          disabled={props.disabled}
          onClick={() => props.onPick(n)}
        >
          ★
        </button>
      ))}
    </span>
  );
}

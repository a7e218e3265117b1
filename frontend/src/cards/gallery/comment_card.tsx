// The person's comment on a gallery app, saved with the stars given; an
// empty comment keeps only the stars.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { AppRating } from "../../lib/gallery_api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { closeCard, showCard } from "../../kit/host";
import { useCommand } from "../../kit/command";
import { StarButtons } from "./stars";

export const COMMENT_LIMIT = 500;

type Rated = { owner: string; id: number; mine: AppRating | null };

function CommentCard({ commands, rated, onSaved }: { commands: Api; rated: Rated; onSaved: () => void }) {
  const command = useCommand();
  const [stars, setStars] = useState(rated.mine?.stars ?? 0);
  const [comment, setComment] = useState(rated.mine?.comment ?? "");
  const save = () =>
    void command.run(
      async () => {
        await commands.rate_public_app({ owner: rated.owner, id: rated.id, stars, comment: comment.trim() });
        closeCard();
        onSaved();
      },
      { clear: true },
    );
  return (
    <Card
      title={t("rating.comment_title")}
      class="comment-card"
      onClose={closeCard}
      busy={command.busy}
      actions={
        <>
          <button type="button" class="button" onClick={closeCard}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="save_rating" disabled={stars === 0} onClick={save}>
            {t("rating.save")}
          </button>
        </>
      }
    >
      <StarButtons stars={stars} onPick={setStars} />
      <textarea
        name="comment"
        rows={4}
        maxLength={COMMENT_LIMIT}
        data-autofocus
        aria-label={t("rating.comment")}
        placeholder={t("rating.comment_placeholder")}
        value={comment}
        onInput={(e) => setComment(e.currentTarget.value)}
      />
      <ErrorLine text={command.error} />
    </Card>
  );
}

export function openCommentCard(commands: Api, rated: Rated, onSaved: () => void): void {
  showCard(<CommentCard commands={commands} rated={rated} onSaved={onSaved} />);
}

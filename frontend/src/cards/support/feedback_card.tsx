// The feedback card: a rating of 1 to 5 stars (none: 0) and a message for
// the people who make the program.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine, useBusy } from "../../kit/card";
import { errorText } from "../../kit/command";
import { closeCard, showCard, toast } from "../../kit/host";

// The back end's check texts, shown in the interface's language.
const checkTexts: Record<string, string> = {
  "Stars are 1 to 5.": "feedback.stars_range",
  "Pick some stars or write a few words first.": "feedback.empty",
};

export function feedbackErrorText(error: unknown): string {
  const text = String(error);
  return checkTexts[text] ? t(checkTexts[text]) : errorText(text);
}

export function FeedbackCard({ commands, onClose }: { commands: Pick<Api, "send_feedback">; onClose: () => void }) {
  const [stars, setStars] = useState(0);
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const [sending, run] = useBusy();
  const canSend = !sending && (stars > 0 || message.trim() !== "");

  const send = () => {
    if (!canSend) return;
    void run(async () => {
      setError("");
      try {
        await commands.send_feedback({ stars, message });
        onClose();
        toast(t("feedback.thanks"));
      } catch (e) {
        setError(feedbackErrorText(e));
      }
    });
  };

  return (
    <Card
      title={t("feedback.heading")}
      class="feedback-card"
      onClose={onClose}
      busy={sending}
      actions={
        <button type="button" class="button primary" disabled={!canSend} onClick={send}>
          {sending ? t("feedback.sending") : t("feedback.send")}
        </button>
      }
    >
      <p id="feedback-question">{t("feedback.question")}</p>
      <div class="stars" role="radiogroup" aria-labelledby="feedback-question">
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            type="button"
            key={n}
            class={n <= stars ? "star on" : "star"}
            role="radio"
            aria-checked={stars === n}
            aria-label={String(n)}
            onClick={() => setStars(n)}
          >
            {n <= stars ? "★" : "☆"}
          </button>
        ))}
      </div>
      <label class="field">
        <span class="field-label">{t("feedback.label")}</span>
        <textarea
          data-autofocus
          rows={5}
          maxLength={8000}
          value={message}
          onInput={(e) => setMessage((e.currentTarget as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            // Enter starts a new line; Ctrl+Enter or Cmd+Enter sends.
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              send();
            }
          }}
        />
      </label>
      <ErrorLine text={error} />
    </Card>
  );
}

// The Help menu's "Send feedback…".
export function openFeedbackCard(commands: Pick<Api, "send_feedback">): void {
  showCard(<FeedbackCard commands={commands} onClose={closeCard} />);
}

// The feedback card: a rating of 1 to 5 stars (none: 0) and a message for
// the people who make the program.
import { useState } from "preact/hooks";
import { t } from "../lib/i18n";
import { closeCard, showCard, showNotice } from "./card_host";

type Call = (name: string, args: Record<string, unknown>) => Promise<unknown>;

// The back end's check texts, shown in the interface's language.
const checkTexts: Record<string, string> = {
  "Stars are 1 to 5.": "feedback.stars_range",
  "Pick some stars or write a few words first.": "feedback.empty",
};

export function feedbackErrorText(error: unknown): string {
  const text = String(error);
  return checkTexts[text] ? t(checkTexts[text]) : text;
}

export function FeedbackCard({ call, onClose }: { call: Call; onClose: () => void }) {
  const [stars, setStars] = useState(0);
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const canSend = !sending && (stars > 0 || message.trim() !== "");

  const send = async () => {
    if (!canSend) return;
    setSending(true);
    setError("");
    try {
      await call("send_feedback", { stars, message });
      onClose();
      showNotice(t("feedback.thanks"));
    } catch (e) {
      setError(feedbackErrorText(e));
      setSending(false);
    }
  };

  return (
    <div class="card" role="dialog" aria-labelledby="feedback-heading">
      <button class="card-close" aria-label={t("card.close")} disabled={sending} onClick={onClose}>
        ×
      </button>
      <h2 id="feedback-heading">{t("feedback.heading")}</h2>
      <p>{t("feedback.question")}</p>
      <div class="stars" role="radiogroup">
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            class="star"
            role="radio"
            aria-checked={stars === n}
            aria-label={String(n)}
            onClick={() => setStars(n)}
          >
            {n <= stars ? "★" : "☆"}
          </button>
        ))}
      </div>
      <label>
        {t("feedback.label")}
        <textarea
          maxLength={8000}
          value={message}
          onInput={(e) => setMessage((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            // Enter starts a new line; Ctrl+Enter or Cmd+Enter sends.
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void send();
            }
          }}
        />
      </label>
      {error && (
        <p class="card-error" role="alert">
          {error}
        </p>
      )}
      <button class="primary" disabled={!canSend} onClick={send}>
        {sending ? t("feedback.sending") : t("feedback.send")}
      </button>
    </div>
  );
}

// The Help menu's "Send feedback…".
export function openFeedbackCard(call: Call): void {
  showCard(<FeedbackCard call={call} onClose={closeCard} />);
}

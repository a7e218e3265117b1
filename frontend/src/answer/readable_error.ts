// A turn's error as the person reads it. The model layer passes a
// provider's refusal on as "<HTTP status> <the provider's message>"; the
// statuses a person can act on get a sentence that says what happened and
// what to do, with the provider's own words kept beside it.
import { t } from "../lib/i18n";
import { backendText } from "../lib/backend_texts";

export type ReadableError = { text: string; detail: string };

const STATUS = /^([45]\d\d) (.*)$/s;

export function readableError(message: string): ReadableError {
  const found = STATUS.exec(message.trim());
  if (!found) return { text: backendText(message), detail: "" };
  const [, status, said] = found;
  const detail = t("answer.provider_said", { text: said.trim() || status });
  switch (status) {
    case "401":
      return { text: t("answer.key_refused"), detail };
    case "403":
      return { text: t("answer.access_refused"), detail };
    case "404":
      return { text: t("answer.model_not_found"), detail };
    case "429":
      return { text: t("answer.rate_limited"), detail };
    default:
      return status.startsWith("5")
        ? { text: t("answer.provider_failed", { status }), detail }
        : { text: message, detail: "" };
  }
}

// The gallery opens only once the account agreed to the server's current
// Terms of Service. The question is asked once per library place and
// signed-in account in a run; nobody signed in, or a server without terms,
// lets the gallery open at once, and a question that fails counts as not
// agreed.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { currentStatus } from "../../lib/status";
import { Card, ErrorLine } from "../../kit/card";
import { closeCard, showCard } from "../../kit/host";
import { errorText } from "../../kit/command";

// Where the Terms of Service are read, a setting of the front end.
export const TERMS_URL = "https://doskel.app/terms";

let agreedFor: string | null = null;

const placeAndAccount = (): string => {
  const status = currentStatus();
  return `${status?.storage_location ?? ""}\n${status?.auth.user?.email ?? status?.me?.email ?? ""}`;
};

type TermsCardProps = { commands: Api; onAgreed: () => void; onClose: () => void };

function TermsCard({ commands, onAgreed, onClose }: TermsCardProps) {
  const [agreeing, setAgreeing] = useState(false);
  const [error, setError] = useState("");
  async function agree() {
    setAgreeing(true);
    try {
      await commands.agree_to_terms();
      onAgreed();
    } catch (failure) {
      setError(errorText(failure));
      setAgreeing(false);
    }
  }
  return (
    <Card
      title={t("terms.heading")}
      class="terms-card"
      onClose={onClose}
      busy={agreeing}
      actions={
        <>
          <button type="button" class="button" onClick={onClose}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="agree" data-autofocus onClick={() => void agree()}>
            {t("terms.agree")}
          </button>
        </>
      }
    >
      <p>{t("terms.line")}</p>
      <ul class="terms-rules">
        <li>{t("terms.rule_respect")}</li>
        <li>{t("terms.rule_own")}</li>
        <li>{t("terms.rule_report")}</li>
      </ul>
      <button
        type="button"
        class="link-button"
        onClick={() => void commands.open_link({ url: TERMS_URL }).catch((failure) => setError(errorText(failure)))}
      >
        {t("terms.read")}
      </button>
      <ErrorLine text={error} />
    </Card>
  );
}

// Opens the gallery, first asking for the agreement when it is missing.
export async function openAfterTerms(commands: Api, open: () => void): Promise<void> {
  const key = placeAndAccount();
  if (agreedFor === key) return open();
  const terms = await commands.terms_state().catch(() => ({ agreed: false }));
  if (terms === null || terms.agreed) {
    agreedFor = key;
    return open();
  }
  showCard(
    <TermsCard
      commands={commands}
      onClose={closeCard}
      onAgreed={() => {
        agreedFor = key;
        open();
      }}
    />,
  );
}

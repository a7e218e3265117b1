// "Confirm your email address": shown while the account server holds the
// address unconfirmed. The person says when the mail's link was opened;
// nothing polls the server meanwhile.
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { applyStatus, currentStatus, interfaceLanguage, onStatus } from "../../lib/status";
import { Card, ErrorLine, useBusy } from "../../kit/card";
import { errorText } from "../../kit/command";
import { closeCard, host, showCard, toast } from "../../kit/host";

type ConfirmCommands = Pick<Api, "check_confirmation" | "resend_confirmation">;

export function ConfirmCard({ commands, onClose }: { commands: ConfirmCommands; onClose: () => void }) {
  const [error, setError] = useState("");
  const [busy, run] = useBusy();

  const verified = () =>
    void run(async () => {
      setError("");
      try {
        const view = applyStatus(await commands.check_confirmation());
        if (view.unconfirmed) setError(t("confirm.not_yet"));
        else onClose();
      } catch (e) {
        setError(errorText(e));
      }
    });

  const resend = () =>
    void run(async () => {
      setError("");
      try {
        await commands.resend_confirmation({ language: interfaceLanguage() });
        toast(t("confirm.resent"));
      } catch (e) {
        setError(errorText(e));
      }
    });

  return (
    <Card
      title={t("confirm.title")}
      class="confirm-card"
      onClose={onClose}
      busy={busy}
      actions={
        <>
          <button type="button" class="button" onClick={resend}>
            {t("confirm.resend")}
          </button>
          <button type="button" class="button primary" data-autofocus onClick={verified}>
            {t("confirm.verified")}
          </button>
        </>
      }
    >
      <p>{t("confirm.text")}</p>
      <ErrorLine text={error} />
    </Card>
  );
}

export function openConfirmCard(commands: ConfirmCommands): void {
  showCard(<ConfirmCard commands={commands} onClose={closeCard} />);
}

// Opens the card when the status first says the address is unconfirmed,
// unless another card is open; once per time the mark appears.
export function watchConfirmation(commands: ConfirmCommands): () => void {
  let shown = false;
  const check = () => {
    const unconfirmed = currentStatus()?.unconfirmed ?? false;
    if (!unconfirmed) shown = false;
    else if (!shown && host("card-host").childElementCount === 0) {
      shown = true;
      openConfirmCard(commands);
    }
  };
  check();
  return onStatus(check);
}

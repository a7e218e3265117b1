// The account card's parts about the account itself: its picture, its usage
// and credit, downloading its data and deleting it. Everything the server
// sends is shown as text, never as markup.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, BillingState, StatusView } from "../lib/api";
import { formatNumber, t } from "../lib/i18n";
import type { Command } from "../kit/command";
import type { ComponentChildren } from "preact";
import { ConfirmDialog } from "../kit/dialog";
import { toast } from "../kit/host";
import { applyStatus } from "../lib/status";
import { PICTURE_TYPES, readDataUrl } from "../lib/picture_file";
import { isSignedIn, openSignInCard } from "../cards/account/signin_card";

// A value of the server's as one line of text.
const shownValue = (value: unknown): string =>
  typeof value === "number"
    ? formatNumber(value)
    : typeof value === "string" || typeof value === "boolean"
      ? String(value)
      : JSON.stringify(value);

// A member name of the server's as a label: "tokens_used" is "Tokens used".
const shownName = (name: string): string => {
  const words = name.replace(/[_-]+/g, " ").trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
};

// The usage as rows of name and value, whatever shape the server gave it.
export function usageRows(usage: unknown): [string, string][] {
  if (usage === null || usage === undefined) return [];
  if (typeof usage !== "object" || Array.isArray(usage)) return [["", shownValue(usage)]];
  return Object.entries(usage as Record<string, unknown>).map(([name, value]) => [shownName(name), shownValue(value)]);
}

export function AccountProfile({
  commands,
  status,
  setStatus,
  command,
}: {
  commands: Api;
  status: StatusView | null;
  setStatus: (status: StatusView) => void;
  command: Command;
}) {
  const [picture, setPicture] = useState<string | null>(null);
  const [usage, setUsage] = useState<unknown>(null);
  const [billing, setBilling] = useState<BillingState | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [email, setEmail] = useState("");
  const pictureInput = useRef<HTMLInputElement>(null);
  const { run } = command;
  const signedIn = status?.storage === "api" && status.auth.signed_in;
  // A picture belongs to the library server's account or to the web account.
  const hasAccount = isSignedIn(status);

  useEffect(() => {
    // What cannot be read is left out of the card.
    commands.get_avatar().then(setPicture, () => setPicture(null));
    commands.account_usage().then(setUsage, () => setUsage(null));
    commands.billing_status().then(setBilling, () => setBilling(null));
  }, [signedIn]);

  const choosePicture = (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    void run(
      async () => {
        const text = await readDataUrl(file);
        await commands.set_avatar({ picture: text });
        setPicture(await commands.get_avatar());
      },
      { clear: true },
    );
  };
  const removePicture = () =>
    run(
      async () => {
        await commands.set_avatar({ picture: null });
        setPicture(null);
      },
      { clear: true },
    );
  const buyCredit = () => run(() => commands.open_billing(), { clear: true });
  const downloadData = () =>
    run(
      async () => {
        const path = await commands.export_my_data();
        if (path) toast(t("account.data_saved", { path }));
      },
      { clear: true },
    );
  const deleteAccount = () => {
    setDeleting(false);
    const typed = email;
    setEmail("");
    void run(async () => setStatus(applyStatus(await commands.delete_account({ email: typed }))), { clear: true });
  };
  const rows = usageRows(usage);
  const credit = billing?.payments === true ? creditRows(billing) : null;
  const who = status?.me ?? null;

  return (
    <>
      {hasAccount && (
        <div class="account-profile">
          {picture ? (
            <img class="account-picture" src={picture} alt={t("account.picture")} />
          ) : (
            <span class="account-picture account-initial" aria-hidden="true">
              {(who?.name || who?.email || "?").charAt(0).toUpperCase()}
            </span>
          )}
          <div class="account-who">
            {who?.name && <strong>{who.name}</strong>}
            {who?.email && <span>{who.email}</span>}
          </div>
          <div class="action-row">
            <button type="button" class="button" name="choose_picture" onClick={() => pictureInput.current?.click()}>
              {t("account.choose_picture")}
            </button>
            {picture && (
              <button type="button" class="button" name="remove_picture" onClick={removePicture}>
                {t("account.remove_picture")}
              </button>
            )}
          </div>
          <input
            ref={pictureInput}
            type="file"
            name="picture"
            accept={PICTURE_TYPES}
            hidden
            onChange={(e) => choosePicture(e.currentTarget as HTMLInputElement)}
          />
        </div>
      )}
      {!hasAccount && status !== null && (
        <div class="action-row account-sign-in">
          <button type="button" class="button primary" name="sign_in" onClick={() => void openSignInCard(commands)}>
            {t("menu.sign_in")}
          </button>
        </div>
      )}
      {rows.length > 0 && (
        <AccountSection class="account-usage" title={t("account.usage")}>
          {rows.map(([name, value]) => (
            <ValueRow key={name} class="usage-row" name={name} value={value} />
          ))}
        </AccountSection>
      )}
      {credit && (
        <AccountSection class="account-billing" title={t("account.credit")}>
          {credit.map(([member, label, value]) => (
            <ValueRow key={member} class={`billing-row billing-${member}`} name={t(label)} value={value} />
          ))}
          <div class="form-row billing-buy">
            <span />
            <button type="button" class="button" name="buy_credit" onClick={buyCredit}>
              {t("account.buy_credit")}
            </button>
          </div>
        </AccountSection>
      )}
      <div class="action-row account-data">
        <button type="button" class="button" name="download_data" onClick={downloadData}>
          {t("account.download_data")}
        </button>
        {signedIn && (
          <button type="button" class="button danger-outline" name="delete_account" onClick={() => setDeleting(true)}>
            {t("account.delete_account")}
          </button>
        )}
      </div>
      {deleting && (
        <ConfirmDialog
          heading={t("account.delete_account_heading")}
          text={t("account.delete_account_text")}
          ready={email.trim() !== ""}
          confirm={t("account.delete_account")}
          onConfirm={deleteAccount}
          onCancel={() => {
            setDeleting(false);
            setEmail("");
          }}
        >
          <input
            type="email"
            name="delete_email"
            class="input"
            aria-label={t("account.email_again")}
            placeholder={t("account.email_again")}
            value={email}
            onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)}
          />
        </ConfirmDialog>
      )}
    </>
  );
}

// A group of rows under its heading, as the kit's sections are drawn.
function AccountSection(props: { class: string; title: string; children: ComponentChildren }) {
  return (
    <section class={`card-section ${props.class}`}>
      <h3>{props.title}</h3>
      <div class="rows">{props.children}</div>
    </section>
  );
}

// One line of what the server reports: its name, and its value as text.
function ValueRow({ name, value, class: className }: { name: string; value: string; class: string }) {
  return (
    <div class={`form-row ${className}`}>
      <span class="form-label usage-name">{name}</span> <span class="usage-value">{value}</span>
    </div>
  );
}

const CREDIT_ROWS = [
  ["plan", "account.plan"],
  ["balance", "account.balance"],
  ["plan_credit", "account.plan_credit"],
  ["bought_credit", "account.bought_credit"],
] as const;

// The plan and the credit the billing state names, in a fixed order.
function creditRows(billing: BillingState): [string, string, string][] {
  return CREDIT_ROWS.filter(([member]) => billing[member] !== undefined && billing[member] !== null).map(
    ([member, label]) => [member, label, shownValue(billing[member])],
  );
}

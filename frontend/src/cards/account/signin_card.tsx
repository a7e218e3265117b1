// The sign-in card: the library's server when the library is kept on one,
// else the web account of the gallery's server. A browser sign-in by one
// of the providers the server offers, or an e-mail address and a password;
// the same card creates an account.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Api, StatusView } from "../../lib/api";
import { t } from "../../lib/i18n";
import { currentStatus, interfaceLanguage, refreshStatus } from "../../lib/status";
import { Card, ErrorLine, FormRow, Switch, useBusy } from "../../kit/card";
import { TERMS_URL } from "../gallery/terms_card";
import { errorText } from "../../kit/command";
import { closeCard, showCard, toast } from "../../kit/host";
import { PICTURE_TYPES, readDataUrl } from "../../lib/picture_file";
import { openTasks } from "../../lib/front_task";
import { clearConversation } from "../../answer/conversation_store";

const PROVIDERS = ["google", "apple", "github"] as const;
const POLL_MS = 1500;
// A complete invite code: 12 characters besides dashes and spaces.
const INVITE_LENGTH = 12;

type Mode = "signin" | "register";

export function SignInCard({ commands, onDone }: { commands: Api; onDone: (signedIn: boolean) => void }) {
  const [offered, setOffered] = useState<readonly string[] | null>(null);
  const [mode, setMode] = useState<Mode>("signin");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [name, setName] = useState("");
  const [invite, setInvite] = useState("");
  const [inviteReason, setInviteReason] = useState("");
  // The picture chosen for a new account, as a data URL; sent once it exists.
  const [picture, setPicture] = useState<string | null>(null);
  const pictureInput = useRef<HTMLInputElement>(null);
  // Whether the new account agrees to the gallery's Terms of Service.
  const [terms, setTerms] = useState(false);
  const [error, setError] = useState("");
  const [code, setCode] = useState<string | null>(null);
  const [busy, run] = useBusy();
  const polling = useRef(false);
  const waiting = useRef(false);

  useEffect(() => {
    commands.signin_providers().then(
      (list) => setOffered(list),
      () => setOffered(PROVIDERS),
    );
  }, []);

  // The invite is checked once it is complete (or empty), shortly after the last key.
  useEffect(() => {
    if (mode !== "register") return;
    const length = invite.replace(/[-\s]/g, "").length;
    if (length !== 0 && length !== INVITE_LENGTH) {
      setInviteReason("");
      return;
    }
    const timer = setTimeout(() => {
      commands.check_invite({ invite }).then(
        (reason) => setInviteReason(reason ?? ""),
        (e) => setInviteReason(errorText(e)),
      );
    }, 350);
    return () => clearTimeout(timer);
  }, [invite, mode]);

  const finish = async (user: string, created = false) => {
    let pictureError = "";
    // A failure here is asked again when the gallery opens.
    if (created && terms) await commands.agree_to_terms().catch(() => undefined);
    if (created && picture)
      await commands.set_avatar({ picture }).catch((e: unknown) => {
        pictureError = errorText(e);
      });
    // Closed before the status comes, so a card the new status calls for
    // (the address to confirm) finds the place free.
    onDone(true);
    await refreshStatus(commands).catch(() => undefined);
    if (pictureError) toast(t("signin.picture_failed", { error: pictureError }), { error: true });
    else toast(user ? t("signin.signed_in_as", { user }) : t("signin.signed_in"));
  };

  const choosePicture = (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    readDataUrl(file).then(setPicture, (e: unknown) => setError(errorText(e)));
  };

  // One poll at a time, every 1.5 s while the code is shown.
  useEffect(() => {
    if (code === null) return;
    waiting.current = true;
    const timer = setInterval(() => {
      if (polling.current || !waiting.current) return;
      polling.current = true;
      commands.auth_poll().then(
        (view) => {
          polling.current = false;
          if (!view || !waiting.current) return;
          waiting.current = false;
          // The library server's account, else the web account.
          void finish(view.auth.user?.email ?? view.me?.email ?? "");
        },
        (e) => {
          polling.current = false;
          if (String(e).includes(" answered 429") || !waiting.current) return;
          waiting.current = false;
          setCode(null);
          setError(errorText(e));
        },
      );
    }, POLL_MS);
    return () => {
      waiting.current = false;
      clearInterval(timer);
    };
  }, [code]);

  const close = () => {
    if (code !== null) void commands.auth_cancel().catch(() => undefined);
    onDone(false);
  };

  const browser = (provider: string) =>
    void run(async () => {
      setError("");
      try {
        const begun = await commands.auth_begin({ provider, invite: mode === "register" ? invite : null });
        setCode(begun.code);
      } catch (e) {
        setError(errorText(e));
      }
    });

  const submit = () =>
    email &&
    password &&
    void run(async () => {
      setError("");
      const register = mode === "register";
      const request = {
        email,
        password,
        name: register ? name : null,
        register,
        language: interfaceLanguage(),
        invite: register ? invite : null,
      };
      try {
        let user: string;
        if (currentStatus()?.storage === "api") {
          const view = await commands.auth_password(request);
          user = view.auth.user?.email ?? "";
        } else {
          user = await commands.web_auth_password(request);
        }
        await finish(user, register);
      } catch (e) {
        setError(register ? errorText(e) : t("signin.failed"));
      }
    });

  const forgot = () =>
    void run(async () => {
      setError("");
      try {
        await commands.forgot_password({ email, language: interfaceLanguage() });
        toast(t("signin.reset_sent"));
      } catch (e) {
        setError(errorText(e));
      }
    });

  if (code !== null)
    return (
      <Card title={t("signin.waiting_title")} class="signin-card" onClose={close}>
        <p>{t("signin.waiting_text")}</p>
        <p class="signin-code" data-autofocus tabIndex={-1} aria-live="polite">
          {code}
        </p>
      </Card>
    );

  const register = mode === "register";
  return (
    <Card
      title={register ? t("signin.register_title") : t("signin.title")}
      class="signin-card"
      onClose={close}
      busy={busy}
      onEnter={(event) => {
        event.preventDefault();
        submit();
      }}
      actions={
        <>
          <button type="button" class="button" onClick={() => setMode(register ? "signin" : "register")}>
            {register ? t("signin.have_account") : t("signin.create_account")}
          </button>
          <button type="button" class="button primary" disabled={!email || !password} onClick={submit}>
            {register ? t("signin.register") : t("signin.submit")}
          </button>
        </>
      }
    >
      <div class="signin-providers" aria-busy={offered === null}>
        {PROVIDERS.map((provider) => (
          <button
            type="button"
            key={provider}
            class="button"
            data-provider={provider}
            disabled={offered !== null && !offered.includes(provider)}
            onClick={() => browser(provider)}
          >
            {t(`signin.provider.${provider}`)}
          </button>
        ))}
      </div>
      <div class="rows">
        {register && (
          <FormRow
            label={t("signin.name")}
            control={(id) => <input id={id} name="name" value={name} onInput={(e) => setName(e.currentTarget.value)} />}
          />
        )}
        <FormRow
          label={t("signin.email")}
          control={(id) => (
            <input
              id={id}
              name="email"
              type="email"
              autocomplete="username"
              data-autofocus
              value={email}
              onInput={(e) => setEmail(e.currentTarget.value)}
            />
          )}
        />
        <FormRow
          label={t("signin.password")}
          control={(id) => (
            <input
              id={id}
              name="password"
              type="password"
              autocomplete={register ? "new-password" : "current-password"}
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          )}
        />
        {register && (
          <FormRow
            label={t("signin.invite")}
            hint={inviteReason || undefined}
            hintClass="form-hint-error"
            control={(id) => (
              <input id={id} name="invite" value={invite} onInput={(e) => setInvite(e.currentTarget.value)} />
            )}
          />
        )}
        {register && (
          <FormRow
            label={t("signin.picture")}
            control={(id) => (
              <div class="signin-picture action-row">
                {picture && <img class="account-picture" src={picture} alt="" />}
                <button
                  id={id}
                  type="button"
                  class="button"
                  name="choose_picture"
                  onClick={() => pictureInput.current?.click()}
                >
                  {picture ? t("signin.picture_change") : t("account.choose_picture")}
                </button>
                {picture && (
                  <button type="button" class="button" name="drop_picture" onClick={() => setPicture(null)}>
                    {t("account.remove_picture")}
                  </button>
                )}
                <input
                  ref={pictureInput}
                  type="file"
                  name="picture"
                  accept={PICTURE_TYPES}
                  hidden
                  onChange={(e) => choosePicture(e.currentTarget)}
                />
              </div>
            )}
          />
        )}
        {register && (
          <FormRow
            label={t("signin.terms")}
            hint={
              <button
                type="button"
                class="link-button"
                onClick={() => void commands.open_link({ url: TERMS_URL }).catch((e) => setError(errorText(e)))}
              >
                {t("terms.read")}
              </button>
            }
            control={(id) => <Switch id={id} name="terms" checked={terms} onChange={setTerms} />}
          />
        )}
      </div>
      {!register && (
        <button type="button" class="link-button" disabled={!email} onClick={forgot}>
          {t("signin.forgot")}
        </button>
      )}
      <ErrorLine text={error} />
    </Card>
  );
}

// Opens the sign-in card; settles true once signed in, false when closed.
export function openSignInCard(commands: Api): Promise<boolean> {
  return new Promise((resolve) => {
    showCard(
      <SignInCard
        commands={commands}
        onDone={(signedIn) => {
          closeCard();
          resolve(signedIn);
        }}
      />,
    );
  });
}

// Whether an account is signed in: the library server's, or with the library
// on this computer the web account.
export function isSignedIn(status: StatusView | null): boolean {
  if (!status) return false;
  return status.storage === "api" ? status.auth.signed_in : status.me != null;
}

// What the View menu offers: "Sign in…" while nobody is signed in, "Sign
// out" for the library server's session; a web account (the library here)
// has no sign-out, so neither.
export function accountMenuItem(status: StatusView | null): "sign_in" | "sign_out" | null {
  if (!isSignedIn(status)) return "sign_in";
  return status?.storage === "api" ? "sign_out" : null;
}

// The View menu's "Sign out": the conversations shown go first, so nothing
// of the account's work stays on screen once the session is gone.
export async function signOut(commands: Api): Promise<void> {
  try {
    for (const task of openTasks()) clearConversation(task);
    await commands.sign_out();
    await refreshStatus(commands);
  } catch (e) {
    toast(errorText(e), { error: true });
  }
}

// The Publish dialog: the account's name on the web first when it has
// none, then the page (its name and title, the pictures it carries, how it
// takes answers from visitors), a preview as a visitor sees it, and the
// address once it is published. Each screen asks publish_status again when
// it needs the site as it is now.
import { useEffect, useId, useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { PublishPicture, PublishStatus, PublishAnswer } from "../../lib/site_api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine, FormRow, Switch, useBusy } from "../../kit/card";
import { closeCard, showCard } from "../../kit/host";
import { errorText } from "../../kit/command";
import { flash } from "../../kit/caption";
import { openSignInCard } from "../account/signin_card";
import { withSignIn } from "../../lib/signin_retry";
import { PreviewScreen } from "./publish_preview";
import { confirmUnpublish } from "./unpublish";
import { ownerPub, pageSettings, publishSpace } from "../../data/module";
import {
  MAX_HANDLE,
  MAX_NAME,
  MAX_TITLE,
  bareSite,
  collectionSentence,
  dataUrlSize,
  formatSize,
  pageNamed,
  pictureLimit,
  suggestAccessCode,
  validAccessCode,
  validPageName,
} from "./publish_rules";

export type PublishContext = {
  commands: Api;
  task: () => number;
  // Puts a request into the message box (the interactive request).
  propose?: (text: string) => void;
};

// A call that needs the account: signed out, the sign-in card opens and the
// call is made again once signed in. Null when the person cancelled (nothing
// is said) or the call failed (the failure is flashed).
export async function withAccount<T>(ctx: PublishContext, call: () => Promise<T>): Promise<T | null> {
  let cancelled = false;
  const signIn = async () => {
    cancelled = !(await openSignInCard(ctx.commands));
    return !cancelled;
  };
  try {
    return await withSignIn(call, signIn);
  } catch (failure) {
    if (!cancelled) flash(errorText(failure), { error: true });
    return null;
  }
}

// The status of the app on screen, signed in first when needed.
export const loadPublishStatus = (ctx: PublishContext): Promise<PublishStatus | null> =>
  withAccount(ctx, () => ctx.commands.publish_status({ task: ctx.task() }));

export async function openPublish(ctx: PublishContext): Promise<void> {
  const status = await loadPublishStatus(ctx);
  if (status) showCard(<PublishCard ctx={ctx} first={status} />);
}

type Screen = "page" | "preview" | "done";

function PublishCard({ ctx, first }: { ctx: PublishContext; first: PublishStatus }) {
  const [status, setStatus] = useState(first);
  const [screen, setScreen] = useState<Screen>("page");
  const [done, setDone] = useState<{ answer: PublishAnswer; code: string } | null>(null);
  const [error, setError] = useState("");
  const [busy, run] = useBusy();

  const reload = async () => {
    try {
      setStatus(await ctx.commands.publish_status({ task: ctx.task() }));
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  if (status.handle === null)
    return (
      <HandleScreen ctx={ctx} status={status} busy={busy} run={run} reload={reload} error={error} setError={setError} />
    );
  if (screen === "done" && done) return <DoneScreen ctx={ctx} answer={done.answer} code={done.code} />;
  return (
    <PageScreen
      ctx={ctx}
      status={status}
      busy={busy}
      run={run}
      error={error}
      setError={setError}
      previewing={screen === "preview"}
      setPreviewing={(on) => setScreen(on ? "preview" : "page")}
      onPublished={(answer, code) => {
        setDone({ answer, code });
        setScreen("done");
      }}
      reload={reload}
    />
  );
}

type ScreenProps = {
  ctx: PublishContext;
  status: PublishStatus;
  busy: boolean;
  run: (work: () => Promise<unknown>) => Promise<void>;
  reload: () => Promise<void>;
  error: string;
  setError: (text: string) => void;
};

function HandleScreen({ ctx, status, busy, run, reload, error, setError }: ScreenProps) {
  const [handle, setHandle] = useState(status.handle_suggestion ?? "");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.select(), []);
  const typed = handle.trim().toLowerCase();
  const submit = () =>
    void run(async () => {
      setError("");
      try {
        await ctx.commands.publish_set_handle({ handle });
        await reload();
      } catch (failure) {
        setError(errorText(failure));
      }
    });
  return (
    <Card
      title={t("publish.handle_title")}
      class="publish-card"
      onClose={closeCard}
      busy={busy}
      onEnter={(event) => {
        event.preventDefault();
        if (handle.trim()) submit();
      }}
      actions={
        <>
          <button type="button" class="button" onClick={closeCard}>
            {t("dialog.cancel")}
          </button>
          <button
            type="button"
            class="button primary"
            name="publish_handle_continue"
            disabled={!handle.trim()}
            onClick={submit}
          >
            {t("publish.continue")}
          </button>
        </>
      }
    >
      <p class="publish-note">{t("publish.handle_note")}</p>
      <FormRow
        label={t("publish.handle_label")}
        control={(id) => (
          <input
            id={id}
            ref={field}
            type="text"
            name="publish_handle"
            data-autofocus
            maxLength={MAX_HANDLE}
            value={handle}
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => setHandle(e.currentTarget.value)}
          />
        )}
      />
      <p class="publish-address" data-address>
        {bareSite(status.site)}/{typed || "…"}/
      </p>
      <ErrorLine text={error} />
    </Card>
  );
}

type PageProps = ScreenProps & {
  previewing: boolean;
  setPreviewing: (on: boolean) => void;
  onPublished: (answer: PublishAnswer, code: string) => void;
};

type Row = PublishPicture & { thumb: string | null; on: boolean };

function PageScreen(props: PageProps) {
  const { ctx, status, busy, run, error, setError } = props;
  const [title, setTitle] = useState(status.title);
  const [name, setName] = useState(status.suggested);
  const [rows, setRows] = useState<Row[]>(() => status.pictures.map((p) => ({ ...p, thumb: null, on: p.checked })));
  // Ticked when the dialog opened in list order, then each later tick.
  const [order, setOrder] = useState<string[]>(() => status.pictures.filter((p) => p.checked).map((p) => p.key));
  const [open, setOpen] = useState(true);
  const [code, setCode] = useState("");
  // Set once the person changes the switch or the code: the page's own
  // settings, read later, no longer replace them.
  const touched = useRef(false);
  const nameField = useRef<HTMLInputElement>(null);
  const nameId = useId();
  const titleId = useId();
  const nameStateId = useId();
  const previewButton = useRef<HTMLButtonElement>(null);

  useEffect(() => nameField.current?.select(), []);
  // Thumbnails arrive in any order; each fills its own row.
  useEffect(() => {
    for (const picture of status.pictures)
      ctx.commands.publish_picture_preview({ key: picture.key }).then(
        (url) =>
          setRows((now) =>
            now.map((row) =>
              row.key === picture.key ? { ...row, thumb: url, size: row.size ?? dataUrlSize(url) } : row,
            ),
          ),
        () => undefined,
      );
  }, []);

  const shared = status.shared;
  const collections = shared && "collections" in shared ? shared.collections : null;
  const sharedError = shared && "error" in shared ? shared.error : null;
  const existing = pageNamed(status.pages, name);
  const ticked = rows.filter((r) => r.on);
  const total = ticked.reduce((sum, r) => sum + (r.size ?? 0), 0);
  const limit = pictureLimit(status);
  const over = total > limit;
  const nameOk = validPageName(name);
  const codeOk = validAccessCode(code);
  const canPublish = nameOk && !over && codeOk && !sharedError;

  // A page of this name with a space of the account's own shows its
  // switch and code, unless the person changed them meanwhile.
  const space = existing?.gun ?? null;
  useEffect(() => {
    if (!space || !collections || !status.gun) return;
    let live = true;
    pageSettings(space).then(
      (settings) => {
        if (!live || !settings || touched.current) return;
        setOpen(settings.open);
        setCode(settings.code);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [space?.owner, space?.uid]);

  const tick = (key: string, on: boolean) => {
    setRows((now) => now.map((row) => (row.key === key ? { ...row, on } : row)));
    setOrder((now) => (on ? [...now.filter((k) => k !== key), key] : now.filter((k) => k !== key)));
  };
  const tickedKeys = () => order.filter((key) => rows.some((row) => row.key === key && row.on));

  const publish = () =>
    void run(async () => {
      if (!canPublish) return;
      setError("");
      try {
        const sharing = collections && status.gun ? collections : null;
        const answer = await ctx.commands.publish_current_app({
          task: ctx.task(),
          slug: name.trim(),
          title,
          pictures: tickedKeys(),
          gunOwner: sharing ? await ownerPub() : null,
        });
        // The page's space takes its rules, the switch and the code from here.
        if (sharing && answer.gun && answer.app)
          await publishSpace({ uid: answer.app, collections: sharing, open, code });
        // The code holds only on a page that got a space for its answers.
        props.onPublished(answer, sharing && answer.gun ? code : "");
      } catch (failure) {
        setError(errorText(failure));
      }
    });

  const unpublish = () =>
    void run(async () => {
      if (!existing) return;
      setError("");
      if (existing.gun) {
        closeCard();
        confirmUnpublish(ctx.commands, existing);
        return;
      }
      try {
        await ctx.commands.unpublish_page({ slug: name.trim() });
        flash(t("publish.unpublished"));
        await props.reload();
      } catch (failure) {
        setError(errorText(failure));
      }
    });

  const makeInteractive = () => {
    closeCard();
    ctx.propose?.(t("publish.interactive_request"));
  };

  if (props.previewing)
    return (
      <PreviewScreen
        ctx={ctx}
        keys={tickedKeys()}
        kept={status.kept}
        shares={collections !== null}
        onBack={() => {
          props.setPreviewing(false);
          requestAnimationFrame(() => previewButton.current?.focus());
        }}
        onFailed={(text) => {
          props.setPreviewing(false);
          setError(text);
        }}
      />
    );

  return (
    <Card
      title={t("publish.title", { title: status.title })}
      class="publish-card"
      onClose={closeCard}
      busy={busy}
      onEnter={(event) => {
        if ((event.target as HTMLElement).tagName !== "INPUT") return;
        event.preventDefault();
        publish();
      }}
      actions={
        <>
          {existing && (
            <button type="button" class="button danger-outline" name="publish_unpublish" onClick={unpublish}>
              {t("publish.unpublish")}
            </button>
          )}
          <button
            type="button"
            class="button"
            name="publish_preview"
            ref={previewButton}
            disabled={over}
            onClick={() => {
              setError("");
              props.setPreviewing(true);
            }}
          >
            {t("publish.preview")}
          </button>
          <span class="spacer" />
          <button type="button" class="button" onClick={closeCard}>
            {t("dialog.cancel")}
          </button>
          <button type="button" class="button primary" name="publish_submit" disabled={!canPublish} onClick={publish}>
            {existing ? t("publish.update") : t("publish.publish")}
          </button>
        </>
      }
    >
      <div class="publish-name-row">
        <label class="form-label" for={titleId}>
          {t("publish.page_title")}
        </label>
        <input
          id={titleId}
          class="publish-title"
          type="text"
          name="publish_title"
          maxLength={MAX_TITLE}
          value={title}
          onInput={(e) => setTitle(e.currentTarget.value)}
        />
      </div>
      <div class="publish-name-row">
        <label class="form-label" for={nameId}>
          {t("publish.page_name")}
        </label>
        <div class="publish-name">
          <span class="publish-prefix">
            {bareSite(status.site)}/{status.handle}/
          </span>
          <input
            id={nameId}
            ref={nameField}
            name="publish_name"
            data-autofocus
            maxLength={MAX_NAME + 20}
            value={name}
            autocomplete="off"
            spellcheck={false}
            aria-invalid={!nameOk || undefined}
            aria-describedby={nameStateId}
            onInput={(e) => setName(e.currentTarget.value)}
          />
        </div>
        <p id={nameStateId} class={!nameOk ? "publish-name-state bad" : "publish-name-state"} aria-live="polite">
          {!nameOk ? t("publish.bad_name") : existing ? t("publish.replaces") : ""}
        </p>
      </div>
      {rows.length > 0 && (
        <section class="publish-pictures" aria-label={t("publish.pictures")}>
          <h3>{t("publish.pictures")}</h3>
          {status.choose && <p class="publish-note">{t("publish.choose_pictures")}</p>}
          <ul>
            {rows.map((row) => (
              <li key={row.key} data-key={row.key}>
                <label>
                  <input type="checkbox" checked={row.on} onChange={(e) => tick(row.key, e.currentTarget.checked)} />
                  <span
                    class="publish-thumb"
                    style={row.thumb ? { backgroundImage: `url("${row.thumb}")` } : undefined}
                  />
                  <span class="publish-picture-name">{row.name}</span>
                  <span class="publish-picture-size">
                    {row.size === null ? t("publish.picture_web") : formatSize(row.size)}
                  </span>
                </label>
              </li>
            ))}
          </ul>
          <p class={over ? "publish-total bad" : "publish-total"} role="status">
            {over
              ? t("publish.pictures_over", { size: formatSize(total), limit: formatSize(limit) })
              : t("publish.pictures_total", { n: ticked.length, size: formatSize(total) })}
          </p>
        </section>
      )}
      {status.left_out > 0 && <p class="publish-note">{t("publish.left_out", { n: status.left_out })}</p>}
      <section class="publish-shared">
        <h3>{t("publish.answers")}</h3>
        {sharedError !== null ? (
          <p class="card-error">{t("publish.shared_error", { error: sharedError })}</p>
        ) : collections ? (
          <>
            {Object.entries(collections).map(([collection, rules]) => (
              <p key={collection} class="publish-note">
                {t(`publish.shared.${collectionSentence(rules)}`, { name: collection, n: rules.perVisitor })}
              </p>
            ))}
            <FormRow
              label={t("publish.take_answers")}
              control={(id) => (
                <Switch
                  id={id}
                  name="publish_open"
                  checked={open}
                  onChange={(on) => {
                    touched.current = true;
                    setOpen(on);
                  }}
                />
              )}
            />
            <FormRow
              label={t("publish.access_code")}
              hint={!codeOk ? t("publish.shared_bad_code") : t("publish.access_code_hint")}
              hintClass={!codeOk ? "bad" : undefined}
              control={(id) => (
                <div class="publish-code">
                  <input
                    id={id}
                    type="text"
                    name="publish_code"
                    value={code}
                    maxLength={40}
                    autocomplete="off"
                    aria-invalid={!codeOk || undefined}
                    onInput={(e) => {
                      touched.current = true;
                      setCode(e.currentTarget.value);
                    }}
                  />
                  <button
                    type="button"
                    class="button"
                    onClick={() => {
                      touched.current = true;
                      setCode(suggestAccessCode());
                    }}
                  >
                    {t("publish.suggest_code")}
                  </button>
                </div>
              )}
            />
          </>
        ) : (
          <>
            <p class="publish-note">{t("publish.not_interactive")}</p>
            {ctx.propose && (
              <button type="button" class="button" name="publish_make_interactive" onClick={makeInteractive}>
                {t("publish.make_interactive")}
              </button>
            )}
          </>
        )}
      </section>
      <ErrorLine text={error} />
    </Card>
  );
}

function DoneScreen({ ctx, answer, code }: { ctx: PublishContext; answer: PublishAnswer; code: string }) {
  const field = useRef<HTMLInputElement>(null);
  const urlId = useId();
  const [copied, setCopied] = useState(false);
  const url = answer.url ?? answer.slug;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(url);
      setCopied(true);
    } catch {
      field.current?.select();
    }
  };
  const browse = () => {
    if (answer.url)
      ctx.commands
        .open_in_system_browser({ url: answer.url })
        .catch((failure) => flash(errorText(failure), { error: true }));
  };
  return (
    <Card
      title={t("publish.done")}
      class="publish-card publish-done"
      onClose={closeCard}
      actions={
        <>
          <button type="button" class="button" name="publish_browser" disabled={!answer.url} onClick={browse}>
            {t("publish.browser")}
          </button>
          <span class="spacer" />
          <button type="button" class="button" name="publish_close" onClick={closeCard}>
            {t("card.close")}
          </button>
          <button type="button" class="button primary" name="publish_copy" data-autofocus onClick={() => void copy()}>
            {t("publish.copy_link")}
          </button>
        </>
      }
    >
      <div class="publish-name-row">
        <label class="form-label" for={urlId}>
          {t("publish.address")}
        </label>
        <input
          id={urlId}
          ref={field}
          class="publish-url"
          type="text"
          name="publish_url"
          readOnly
          value={url}
          onFocus={(e) => e.currentTarget.select()}
        />
      </div>
      {code && <p class="publish-note">{t("publish.done_code", { code })}</p>}
      <p class="publish-copied" role="status">
        {copied ? t("publish.copied") : ""}
      </p>
    </Card>
  );
}

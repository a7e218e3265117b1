// The prompt library, opened by "/prompt-select-system": the automatic mode
// first, then every system prompt with use, edit, copy, rename and delete.
// The card redraws from each answered list; a failure shows its text and the
// controls go back to the last list. A prompt just created or copied opens
// at once in the parts editor.
import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Api, PromptList, PromptListEntry } from "../../lib/api";
import { formatNumber, t } from "../../lib/i18n";
import { Card, ErrorLine, FormRow, Section, Switch } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard } from "../../kit/host";
import { PartsEditor } from "./prompt_parts_editor";

// A name being typed: for a new prompt, a copy of the entry at `at`, or a
// new name for it (an index, since the list may name one id twice).
type Naming = { kind: "create" | "copy" | "rename"; at: number; name: string };

function NameForm(props: {
  naming: Naming;
  onInput: (name: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  // The box takes the focus as soon as it is drawn, so typing goes on at once.
  useLayoutEffect(() => input.current?.focus(), []);
  const { kind } = props.naming;
  return (
    <form
      class="prompt-name-form"
      onSubmit={(e) => {
        e.preventDefault();
        props.onSubmit();
      }}
    >
      <label class="field">
        <span class="field-label">{t(`prompts.${kind}_name`)}</span>
        <input
          ref={input}
          type="text"
          name="prompt_name"
          value={props.naming.name}
          onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <button type="button" class="button subtle" name="cancel_name" onClick={props.onCancel}>
        {t("dialog.cancel")}
      </button>
      <button type="submit" class="button primary" name="confirm_name">
        {t(`prompts.${kind}_confirm`)}
      </button>
    </form>
  );
}

function EntryRow(props: {
  entry: PromptListEntry;
  inUse: boolean;
  onUse: () => void;
  onEdit: () => void;
  onCopy: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const { entry } = props;
  return (
    <li class="prompt-entry" data-id={entry.id}>
      <div class="prompt-entry-text">
        <span class="prompt-entry-top">
          <span class="prompt-name">{entry.name}</span>
          {entry.builtin && <span class="prompt-mark">{t("prompts.builtin")}</span>}
          {entry.edited && <span class="prompt-mark prompt-mark-edited">{t("prompts.edited")}</span>}
        </span>
        <span class="prompt-about">{t("prompts.chars", { n: formatNumber(entry.chars) })}</span>
      </div>
      <div class="prompt-entry-actions">
        <button
          type="button"
          class="button small"
          name="use"
          aria-pressed={props.inUse}
          disabled={props.inUse}
          onClick={props.onUse}
        >
          {props.inUse ? t("prompts.in_use") : t("prompts.use")}
        </button>
        <button type="button" class="button small" name="edit" onClick={props.onEdit}>
          {t("prompts.edit")}
        </button>
        <button type="button" class="button small" name="copy" onClick={props.onCopy}>
          {t("prompts.copy")}
        </button>
        <button type="button" class="button small" name="rename" disabled={entry.builtin} onClick={props.onRename}>
          {t("prompts.rename")}
        </button>
        <button
          type="button"
          class="button small danger-outline"
          name="delete"
          disabled={entry.builtin}
          onClick={props.onDelete}
        >
          {t("prompts.delete")}
        </button>
      </div>
    </li>
  );
}

export function PromptLibraryCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [list, setList] = useState<PromptList | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [naming, setNaming] = useState<Naming | null>(null);
  const [deleting, setDeleting] = useState<PromptListEntry | null>(null);
  const { busy, error, setError, fail, run } = useCommand();
  // Bumped to draw the switches afresh from the last list after a failure.
  const [drawn, setDrawn] = useState(0);

  const load = () =>
    run(async () => {
      setList(await commands.list_system_prompts());
      setError("");
    });
  useEffect(() => void load(), []);

  // One command's work; its answer is the list drawn from now on.
  const act = (work: () => Promise<PromptList>, after?: () => void) =>
    run(async () => {
      try {
        const answer = await work();
        setList(answer);
        setError("");
        after?.();
        if (answer.created) setEditing(answer.created);
      } catch (e) {
        fail(e);
        setDrawn((n) => n + 1);
      }
    });

  if (editing) {
    return (
      <PartsEditor
        commands={commands}
        id={editing}
        onBack={() => {
          setEditing(null);
          void load();
        }}
        onClose={onClose}
      />
    );
  }

  const frame = { title: t("prompts.heading"), class: "prompt-card", onClose, busy };
  if (!list) {
    return (
      <Card {...frame}>
        {!error && <p class="empty">{t("prompts.loading")}</p>}
        <ErrorLine text={error} />
      </Card>
    );
  }

  // Using a prompt also leaves the automatic mode, or the choice would not count.
  const use = (id: string) =>
    act(async () => {
      const answer = await commands.set_default_system_prompt({ id });
      if (!answer.auto) return answer;
      setList(answer);
      return commands.set_prompt_mode({ auto: false });
    });
  const submitName = () => {
    if (!naming) return;
    const { kind, at, name } = naming;
    const id = list.prompts[at]?.id ?? "";
    const done = () => setNaming(null);
    if (kind === "create") void act(() => commands.create_system_prompt({ name }), done);
    else if (kind === "copy") void act(() => commands.copy_system_prompt({ id, name }), done);
    else void act(() => commands.rename_system_prompt({ id, name }), done);
  };
  const nameForm = naming && (
    <NameForm
      naming={naming}
      onInput={(name) => setNaming((shown) => shown && { ...shown, name })}
      onSubmit={submitName}
      onCancel={() => setNaming(null)}
    />
  );

  return (
    <Card
      {...frame}
      onEscape={naming ? () => setNaming(null) : onClose}
      actions={
        <button
          type="button"
          class="button primary"
          name="new_prompt"
          onClick={() => setNaming({ kind: "create", at: -1, name: "" })}
        >
          {t("prompts.new")}
        </button>
      }
    >
      <div class="card-sections" key={drawn}>
        <Section title={t("prompts.auto_section")}>
          <FormRow
            label={t("prompts.auto")}
            hint={t("prompts.auto_hint")}
            control={(id) => (
              <button
                id={id}
                type="button"
                class="button small"
                name="use_auto"
                aria-pressed={list.auto}
                disabled={list.auto}
                onClick={() => act(() => commands.set_prompt_mode({ auto: true }))}
              >
                {list.auto ? t("prompts.in_use") : t("prompts.use")}
              </button>
            )}
          />
          <FormRow
            label={t("prompts.review_parts")}
            hint={t("prompts.review_parts_hint")}
            control={(id) => (
              <Switch
                id={id}
                name="review_parts"
                checked={list.review_parts}
                onChange={(review) => act(() => commands.set_prompt_parts_review({ review }))}
              />
            )}
          />
        </Section>
        <Section title={t("prompts.prompts_section")}>
          <ul class="list prompt-list">
            {list.prompts.map((entry, i) => (
              <Fragment key={`${entry.id}-${i}`}>
                <EntryRow
                  entry={entry}
                  inUse={!list.auto && entry.default}
                  onUse={() => use(entry.id)}
                  onEdit={() => setEditing(entry.id)}
                  onCopy={() =>
                    setNaming({ kind: "copy", at: i, name: t("prompts.copy_suffix", { name: entry.name }) })
                  }
                  onRename={() => setNaming({ kind: "rename", at: i, name: entry.name })}
                  onDelete={() => setDeleting(entry)}
                />
                {naming && naming.kind !== "create" && naming.at === i && <li class="prompt-naming">{nameForm}</li>}
              </Fragment>
            ))}
            {naming?.kind === "create" && <li class="prompt-naming">{nameForm}</li>}
          </ul>
        </Section>
      </div>
      <ErrorLine text={error} />
      {deleting && (
        <ConfirmDialog
          heading={t("prompts.delete_heading", { name: deleting.name })}
          text={t("prompts.delete_text")}
          confirm={t("prompts.delete")}
          onConfirm={() => {
            const id = deleting.id;
            setDeleting(null);
            void act(() => commands.delete_system_prompt({ id }));
          }}
          onCancel={() => setDeleting(null)}
        />
      )}
    </Card>
  );
}

export function openPromptLibraryCard(commands: Api): void {
  showCard(<PromptLibraryCard commands={commands} onClose={closeCard} />);
}

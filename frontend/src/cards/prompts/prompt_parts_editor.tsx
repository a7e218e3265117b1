// The parts editor of one system prompt: its parts in order, each editable
// and removable, the block catalogue to add from, the prompt as it is sent
// and the markers a part may hold. Saving redraws from the answered view; a
// failed save shows its text and keeps what the person typed.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Api, PromptPart, PromptPartsView } from "../../lib/api";
import { formatNumber, t } from "../../lib/i18n";
import { Card, ErrorLine, Section } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { ConfirmDialog } from "../../kit/dialog";

type Block = PromptPartsView["blocks"][number];
// One part as the person is editing it: `key` keeps its text box across
// removals of the parts before it.
type Draft = { key: number; block: string | null; text: string };

let nextKey = 0;
const draftsOf = (view: PromptPartsView): Draft[] =>
  view.parts.map((part) => ({ key: nextKey++, block: part.block, text: part.text }));

// A part whose text is still its block's goes back as the plain block, so
// that it follows the block rather than a copy of today's text.
function partOf(draft: { block: string | null; text: string }, blocks: Map<string, Block>): PromptPart {
  if (draft.block === null) return { text: draft.text };
  return blocks.get(draft.block)?.text === draft.text
    ? { block: draft.block }
    : { block: draft.block, text: draft.text };
}

const charCount = (text: string) => [...text].length;

// What is sent: the parts' texts one after the other, then the environment
// section after a blank line.
function promptAsSent(drafts: { text: string }[], environment: string): string {
  return `${drafts
    .map((d) => d.text)
    .join("")
    .trimEnd()}\n\n${environment}`;
}

function PartRow(props: {
  draft: Draft;
  index: number;
  block: Block | undefined;
  open: boolean;
  onToggle: () => void;
  onInput: (text: string) => void;
  onRemove: () => void;
}) {
  const { draft, block } = props;
  const title = draft.block === null ? t("prompts.own_text") : (block?.title ?? draft.block);
  const edited = draft.block !== null && block?.text !== draft.text;
  const textId = `part-text-${draft.key}`;
  return (
    <li class="prompt-part" data-block={draft.block ?? ""}>
      <div class="prompt-part-top">
        <span class="prompt-part-number" aria-hidden="true">
          {props.index + 1}
        </span>
        <span class="prompt-entry-text">
          <span class="prompt-entry-top">
            <span class="prompt-name">{title}</span>
            {edited && <span class="prompt-mark prompt-mark-edited">{t("prompts.edited")}</span>}
          </span>
          <span class="prompt-about">
            {draft.block !== null && title !== draft.block && (
              <>
                <code>{draft.block}</code>
                {" · "}
              </>
            )}
            {t("prompts.chars", { n: formatNumber(charCount(draft.text)) })}
          </span>
        </span>
        <button
          type="button"
          class="button small"
          name="edit_part"
          aria-expanded={props.open}
          aria-controls={props.open ? textId : undefined}
          onClick={props.onToggle}
        >
          {props.open ? t("prompts.done") : t("prompts.edit")}
        </button>
        <button
          type="button"
          class="button small danger-outline"
          name="remove_part"
          aria-label={t("prompts.remove_named", { name: title })}
          onClick={props.onRemove}
        >
          {t("prompts.remove")}
        </button>
      </div>
      {props.open && (
        <textarea
          id={textId}
          name="part_text"
          rows={10}
          spellcheck={false}
          aria-label={t("prompts.part_text", { name: title })}
          value={draft.text}
          onInput={(e) => props.onInput((e.currentTarget as HTMLTextAreaElement).value)}
        />
      )}
    </li>
  );
}

export function PartsEditor(props: { commands: Api; id: string; onBack: () => void; onClose: () => void }) {
  const { commands } = props;
  const [view, setView] = useState<PromptPartsView | null>(null);
  const [drafts, setDrafts] = useState<Draft[]>([]);
  const [open, setOpen] = useState<Set<number>>(new Set());
  const [adding, setAdding] = useState("");
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const { busy, error, setError, run } = useCommand();
  // After a removal the focus moves to the part that took its place (or to
  // the catalogue when none did), not to the page.
  const parts = useRef<HTMLDivElement>(null);
  const focusAt = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = focusAt.current;
    focusAt.current = null;
    if (at === null || !parts.current) return;
    const buttons = parts.current.querySelectorAll<HTMLElement>("button[name=remove_part]");
    (
      buttons[Math.min(at, buttons.length - 1)] ?? parts.current.querySelector<HTMLElement>("select[name=add_block]")
    )?.focus();
  }, [drafts]);

  const show = (answer: PromptPartsView) => {
    setView(answer);
    setDrafts(draftsOf(answer));
    setOpen(new Set());
    setAdding((current) => current || (answer.blocks[0]?.id ?? ""));
  };

  useEffect(() => {
    void run(async () => {
      show(await commands.get_prompt_parts({ id: props.id }));
    });
  }, [props.id]);

  const blocks = new Map((view?.blocks ?? []).map((block) => [block.id, block]));
  const sent = (list: { block: string | null; text: string }[]) =>
    JSON.stringify(list.map((draft) => partOf(draft, blocks)));
  const dirty = view !== null && sent(drafts) !== sent(view.parts);
  // Leaving with unsaved changes asks first, so no typing is lost unseen.
  const leave = (then: () => void) => (dirty ? setLeaving(() => then) : then());

  const save = () =>
    run(async () => {
      show(await commands.set_prompt_parts({ id: props.id, parts: drafts.map((draft) => partOf(draft, blocks)) }));
      setError("");
    });

  // Changes build on the state as it is, not as it was drawn, so that quick
  // edits in a row all count.
  const update = (key: number, text: string) =>
    setDrafts((list) => list.map((d) => (d.key === key ? { ...d, text } : d)));
  const toggle = (key: number) =>
    setOpen((shown) => {
      const next = new Set(shown);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  const add = (block: Block | null) => {
    const draft = { key: nextKey++, block: block?.id ?? null, text: block?.text ?? "" };
    setDrafts((list) => [...list, draft]);
    // The person's own text starts empty; its box opens to be written in.
    if (!block) setOpen((shown) => new Set(shown).add(draft.key));
  };

  const actions = (
    <>
      <button type="button" class="button subtle" name="back" onClick={() => leave(props.onBack)}>
        {t("prompts.back")}
      </button>
      <span class="spacer" />
      {view && (
        <button type="button" class="button primary" name="save" disabled={!dirty} onClick={save}>
          {t("prompts.save")}
        </button>
      )}
    </>
  );
  const name = view?.name || props.id;
  const picked = blocks.get(adding);

  return (
    <Card
      title={t("prompts.editor_heading", { name })}
      class="prompt-card prompt-editor"
      onClose={() => leave(props.onClose)}
      onEscape={() => leave(props.onBack)}
      busy={busy}
      actions={actions}
    >
      <ErrorLine text={error} />
      {view && (
        <div ref={parts}>
          <p class="prompt-editor-about">
            {[view.builtin && t("prompts.builtin"), view.default && t("prompts.default")].filter(Boolean).join(" · ") ||
              t("prompts.custom")}
          </p>
          <Section title={t("prompts.parts_section")}>
            {drafts.length === 0 ? (
              <p class="empty prompt-empty">{t("prompts.no_parts")}</p>
            ) : (
              <ol class="list prompt-parts">
                {drafts.map((draft, index) => (
                  <PartRow
                    key={draft.key}
                    draft={draft}
                    index={index}
                    block={draft.block === null ? undefined : blocks.get(draft.block)}
                    open={open.has(draft.key)}
                    onToggle={() => toggle(draft.key)}
                    onInput={(text) => update(draft.key, text)}
                    onRemove={() => {
                      focusAt.current = index;
                      setDrafts((list) => list.filter((d) => d.key !== draft.key));
                    }}
                  />
                ))}
              </ol>
            )}
          </Section>
          <Section title={t("prompts.add_section")}>
            <div class="prompt-add-box">
              <div class="prompt-add">
                <select
                  name="add_block"
                  aria-label={t("prompts.add_block_label")}
                  value={adding}
                  onChange={(e) => setAdding((e.currentTarget as HTMLSelectElement).value)}
                >
                  {view.blocks.map((block) => (
                    <option key={block.id} value={block.id}>
                      {block.title ? `${block.title} (${block.id})` : block.id}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  class="button"
                  name="add_block"
                  disabled={!blocks.has(adding)}
                  onClick={() => add(blocks.get(adding)!)}
                >
                  {t("prompts.add_block")}
                </button>
                <button type="button" class="button" name="add_text" onClick={() => add(null)}>
                  {t("prompts.add_text")}
                </button>
              </div>
              {picked && (
                <p class="form-hint prompt-add-about">
                  {t("prompts.chars", { n: formatNumber(picked.chars) })}
                  {picked.used_by.length > 0 && ` · ${t("prompts.used_by", { names: picked.used_by.join(", ") })}`}
                </p>
              )}
            </div>
          </Section>
          <Section title={t("prompts.sent_section")}>
            <details class="prompt-sent">
              <summary>
                {t("prompts.sent_summary", { n: formatNumber(charCount(promptAsSent(drafts, view.environment))) })}
              </summary>
              <pre>{promptAsSent(drafts, view.environment)}</pre>
            </details>
          </Section>
          <Section title={t("prompts.markers_section")}>
            <dl class="prompt-markers">
              {view.markers.map((marker) => (
                <div key={marker.name} class="prompt-marker" data-marker={marker.name}>
                  <dt>
                    <code>{`<${marker.name}/>`}</code>
                  </dt>
                  <dd class={marker.value === null ? "prompt-marker-later" : undefined}>
                    {marker.value === null ? t("prompts.marker_later") : marker.value || t("prompts.marker_empty")}
                  </dd>
                </div>
              ))}
            </dl>
          </Section>
        </div>
      )}
      {!view && !error && <p class="empty">{t("prompts.loading")}</p>}
      {leaving && (
        <ConfirmDialog
          heading={t("prompts.discard_heading")}
          text={t("prompts.discard_text")}
          confirm={t("prompts.discard")}
          onConfirm={() => {
            const then = leaving;
            setLeaving(null);
            then();
          }}
          onCancel={() => setLeaving(null)}
        />
      )}
    </Card>
  );
}

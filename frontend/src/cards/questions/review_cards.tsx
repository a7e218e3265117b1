// The two questions a turn may ask before it sends a request: which tools
// to offer ("agent://tools-review") and which parts of the prompt to send
// ("agent://parts-review"). The turn waits for the answer; closing the card
// any other way cancels the request, so a turn never waits on a card that
// is gone.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { useCommand } from "../../kit/command";
import { closeCard, showCard } from "../../kit/host";
import { toolWords } from "../../lib/tool_words";

export type Said = { p: number | null; note: string } | null;

export type ToolsReview = {
  id: string;
  task: number;
  selected: string[];
  unselected: string[];
  said: Record<string, Said>;
};

export type PartsReview = {
  id: string;
  task: number;
  parts: { index: number; title: string; level: number; selected: boolean; said: Said }[];
};

import type { Listen } from "../../lib/events";

// The clarifier's word on one item: its decision and, when it gave one,
// its probability.
function saidText(said: Said | undefined): string {
  if (!said) return "";
  const key = `review.note.${said.note}`;
  // A decision this page has no words for is shown as the turn named it.
  const note = t(key) === key ? said.note : t(key);
  return said.p === null ? note : t("review.said", { note, p: Math.round(said.p * 100) });
}

function CheckRow(props: {
  name: string;
  label: ComponentChildren;
  hint: string;
  checked: boolean;
  disabled?: boolean;
  level?: number;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label class="review-row" style={props.level ? { "--review-level": props.level - 1 } : undefined}>
      <input
        type="checkbox"
        name={props.name}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span class="review-label">{props.label}</span>
      {props.hint && <span class="review-hint">{props.hint}</span>}
    </label>
  );
}

// The answer goes once; a failed answer shows its text and the card stays.
function useAnswer(commands: Api, task: number, onClose: () => void) {
  const { busy, error, run } = useCommand();
  const answer = (send: () => Promise<unknown>) =>
    run(async () => {
      await send();
      onClose();
    });
  const cancel = () => answer(() => commands.cancel({ task }));
  return { busy, error, answer, cancel };
}

export function ToolsReviewCard({
  review,
  commands,
  onClose,
}: {
  review: ToolsReview;
  commands: Api;
  onClose: () => void;
}) {
  const [on, setOn] = useState<Set<string>>(() => new Set(review.selected));
  const { busy, error, answer, cancel } = useAnswer(commands, review.task, onClose);
  const toggle = (name: string, checked: boolean) =>
    setOn((before) => {
      const next = new Set(before);
      if (checked) next.add(name);
      else next.delete(name);
      return next;
    });
  const all = [...review.selected, ...review.unselected];
  const send = () => answer(() => commands.resolve_tool_review({ id: review.id, on: all.filter((n) => on.has(n)) }));
  const group = (title: string, names: string[]) =>
    names.length > 0 && (
      <section class="card-section">
        <h3>{title}</h3>
        <div class="review-list">
          {names.map((name) => (
            <CheckRow
              key={name}
              name={name}
              label={
                <>
                  {toolWords(name)} <code class="tool-id">{name}</code>
                </>
              }
              hint={saidText(review.said[name])}
              checked={on.has(name)}
              onChange={(c) => toggle(name, c)}
            />
          ))}
        </div>
      </section>
    );
  return (
    <Card
      title={t("review.tools_heading")}
      class="review-card"
      onClose={cancel}
      busy={busy}
      actions={
        <>
          <button type="button" class="button default" onClick={cancel}>
            {t("review.cancel")}
          </button>
          <button type="button" class="button primary" data-autofocus onClick={send}>
            {t("review.send")}
          </button>
        </>
      }
    >
      <p class="review-intro">{t("review.tools_intro")}</p>
      <div class="card-sections">
        {group(t("review.offered"), review.selected)}
        {group(t("review.held_back"), review.unselected)}
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

export function PartsReviewCard({
  review,
  commands,
  onClose,
}: {
  review: PartsReview;
  commands: Api;
  onClose: () => void;
}) {
  const [on, setOn] = useState<Set<number>>(() => new Set(review.parts.filter((p) => p.selected).map((p) => p.index)));
  const { busy, error, answer, cancel } = useAnswer(commands, review.task, onClose);
  // A heading whose parent is left out goes with it, so it is shown off.
  const open: { level: number; kept: boolean }[] = [];
  const rows = review.parts.map((part) => {
    while (open.length > 0 && open[open.length - 1].level >= part.level) open.pop();
    const parentKept = open.length === 0 || open[open.length - 1].kept;
    const kept = parentKept && on.has(part.index);
    open.push({ level: part.level, kept });
    return { part, parentKept, kept };
  });
  const toggle = (index: number, checked: boolean) =>
    setOn((before) => {
      const next = new Set(before);
      if (checked) next.add(index);
      else next.delete(index);
      return next;
    });
  const send = () =>
    answer(() =>
      commands.resolve_part_review({ id: review.id, on: rows.filter((r) => r.kept).map((r) => r.part.index) }),
    );
  return (
    <Card
      title={t("review.parts_heading")}
      class="review-card review-parts"
      onClose={cancel}
      busy={busy}
      actions={
        <>
          <button type="button" class="button default" onClick={cancel}>
            {t("review.cancel")}
          </button>
          <button type="button" class="button primary" data-autofocus onClick={send}>
            {t("review.send")}
          </button>
        </>
      }
    >
      <p class="review-intro">{t("review.parts_intro")}</p>
      <div class="review-list">
        {rows.map(({ part, parentKept, kept }) => (
          <CheckRow
            key={part.index}
            name={`part-${part.index}`}
            label={part.title}
            hint={saidText(part.said)}
            level={part.level}
            checked={kept}
            disabled={!parentKept}
            onChange={(c) => toggle(part.index, c)}
          />
        ))}
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}

// The task whose review is shown, so that its card goes when the request is
// cancelled some other way (the stop button, a new conversation).
let shownTask: number | null = null;

function closeReview(): void {
  shownTask = null;
  closeCard();
}

export function openToolsReview(commands: Api, review: ToolsReview): void {
  shownTask = review.task;
  showCard(<ToolsReviewCard review={review} commands={commands} onClose={closeReview} />);
}

export function openPartsReview(commands: Api, review: PartsReview): void {
  shownTask = review.task;
  showCard(<PartsReviewCard review={review} commands={commands} onClose={closeReview} />);
}

// Shows each review as its question arrives; answers the function that
// stops listening.
export function installReviewCards(commands: Api, listen: Listen): () => void {
  const stops = [
    listen("agent://tools-review", (payload) => openToolsReview(commands, payload as ToolsReview)),
    listen("agent://parts-review", (payload) => openPartsReview(commands, payload as PartsReview)),
    listen("agent://cancelled", (payload) => {
      const task = (payload as { task?: number } | null)?.task;
      if (shownTask !== null && task === shownTask && document.querySelector(".review-card")) closeReview();
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

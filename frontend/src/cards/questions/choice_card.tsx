// The question a turn asks when several saved apps could be meant
// ("agent://choose"): the apps that match a /like-app name, or the saved
// apps that may already do what was asked. The turn waits for the answer;
// picking no app (Escape, the close button, the way-out button) answers
// null. Questions wait in the order they came; a task's question goes when
// its request is cancelled, since the turn no longer waits for it.
import { render } from "preact";
import { useRef } from "preact/hooks";
import type { Api, AppChoice, SavedAppOption } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card } from "../../kit/card";
import { host } from "../../kit/host";
import { Localized } from "../../kit/localized";
import { onTasks } from "../../lib/front_task";
import { heldBack, noteWaits } from "../../lib/task_waits";

export type { AppChoice, SavedAppOption };
import type { Listen } from "../../lib/events";
type ChoiceCommands = Pick<Api, "resolve_choice">;

// The first request an app was made from: the chain joins them with " → ".
function builtFor(prompt: string): string {
  return prompt.split(" \u2192 ")[0]?.trim() ?? "";
}

function OptionButton(props: { option: SavedAppOption; first: boolean; onPick: () => void }) {
  const { option } = props;
  const request = builtFor(option.prompt ?? "");
  return (
    <button type="button" class="choice-option" data-autofocus={props.first || undefined} onClick={props.onPick}>
      <span class="choice-title">{option.title}</span>
      {typeof option.score === "number" && (
        <span class="choice-score">{t("choice.score", { p: Math.round(option.score * 100) })}</span>
      )}
      {request && <span class="choice-request">{request}</span>}
    </button>
  );
}

function ChoiceCard(props: { choice: AppChoice; onAnswer: (appId: number | null) => void }) {
  const { choice, onAnswer } = props;
  const named = typeof choice.like === "string";
  const list = useRef<HTMLDivElement>(null);
  // Up and down move between the apps; Enter or Space picks the focused one.
  const move = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const items = [...(list.current?.querySelectorAll<HTMLElement>(".choice-option") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (items.length === 0) return;
    e.preventDefault();
    const next = e.key === "ArrowDown" ? (at + 1) % items.length : (at <= 0 ? items.length : at) - 1;
    items[next].focus();
  };
  return (
    <Card
      title={named ? t("choice.like_heading") : t("choice.library_heading")}
      class="choice-card"
      onClose={() => onAnswer(null)}
      actions={
        <button type="button" class="button" onClick={() => onAnswer(null)}>
          {named ? t("choice.like_none") : t("choice.library_none")}
        </button>
      }
    >
      <p class="choice-intro">
        {named ? t("choice.like_intro", { name: choice.like ?? "" }) : t("choice.library_intro")}
      </p>
      <div class="choice-list" ref={list} role="group" aria-label={t("choice.apps")} onKeyDown={move}>
        {choice.options.map((option, i) => (
          <OptionButton key={option.id} option={option} first={i === 0} onPick={() => onAnswer(option.id)} />
        ))}
      </div>
    </Card>
  );
}

// Listens for the turns' questions for the life of the page; answers go
// back through `resolve_choice`. Returns a function that stops listening.
export function installChoices(commands: ChoiceCommands, listen: Listen): () => void {
  const queue: AppChoice[] = [];
  let shown: string | null = null;
  const element = () => host("choice-host");

  // A question of a task in the background waits until its task is in front.
  const showNext = () => {
    noteWaits(
      "choice",
      queue.map((c) => c.task),
    );
    const next = queue.find((c) => !heldBack(c.task));
    // A new card is a new layer: its focus starts afresh.
    render(null, element());
    shown = next ? next.id : null;
    if (next)
      render(
        <Localized>
          <ChoiceCard key={next.id} choice={next} onAnswer={(a) => answer(next, a)} />
        </Localized>,
        element(),
      );
  };

  const answer = (choice: AppChoice, appId: number | null) => {
    if (shown !== choice.id) return;
    queue.splice(queue.indexOf(choice), 1);
    commands.resolve_choice({ id: choice.id, appId }).catch(() => undefined);
    showNext();
  };

  const stopChoices = listen("agent://choose", (payload) => {
    const choice = payload as AppChoice;
    if (!choice || typeof choice.id !== "string" || !Array.isArray(choice.options)) return;
    queue.push(choice);
    if (shown === null) showNext();
    else
      noteWaits(
        "choice",
        queue.map((c) => c.task),
      );
  });
  const stopCancels = listen("agent://cancelled", (payload) => {
    const task = (payload as { task?: number } | null)?.task;
    const kept = queue.filter((c) => c.task !== task);
    if (kept.length === queue.length) return;
    const showsCancelled = queue.some((c) => c.id === shown && c.task === task);
    queue.splice(0, queue.length, ...kept);
    if (showsCancelled || shown === null) showNext();
    else
      noteWaits(
        "choice",
        queue.map((c) => c.task),
      );
  });
  const stopTasks = onTasks(() => {
    if (shown === null) showNext();
  });
  return () => {
    stopChoices();
    stopCancels();
    stopTasks();
    render(null, element());
  };
}

// Questions over whatever is shown (the stage or a card): a choice among a
// few answers, or a name to type. Each answers a promise: the choice, or
// null when cancelled by its "Cancel", by Escape or by a click outside its
// box. One question at a time; a new one cancels the one shown.
import { render, type ComponentChildren } from "preact";
import { useId, useRef, useState } from "preact/hooks";
import { t } from "../lib/i18n";
import { host } from "./host";
import { useModal } from "./modal";

export type Choice<Id extends string> = { id: Id; label: string; hint?: string; focus?: boolean };

let cancelShown: (() => void) | null = null;

function show<T>(draw: (answer: (value: T | null) => void) => ComponentChildren): Promise<T | null> {
  cancelShown?.();
  const element = host("question-host");
  return new Promise((resolve) => {
    let open = true;
    const answer = (value: T | null) => {
      if (!open) return;
      open = false;
      cancelShown = null;
      render(null, element);
      resolve(value);
    };
    cancelShown = () => answer(null);
    render(draw(answer), element);
  });
}

function Frame(props: {
  heading: string;
  sub?: string;
  onCancel: () => void;
  initialFocus?: () => HTMLElement | null;
  children: ComponentChildren;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const headingId = useId();
  useModal(panel, { onEscape: props.onCancel, initialFocus: props.initialFocus });
  return (
    <div
      class="backdrop backdrop-dialog question-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onCancel();
      }}
    >
      <div
        ref={panel}
        class="dialog question"
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
      >
        <h3 id={headingId}>{props.heading}</h3>
        {props.sub && <p>{props.sub}</p>}
        {props.children}
      </div>
    </div>
  );
}

export function askChoice<Id extends string>(
  heading: string,
  sub: string | undefined,
  choices: Choice<Id>[],
): Promise<Id | null> {
  return show<Id>((answer) => <ChoiceQuestion heading={heading} sub={sub} choices={choices} answer={answer} />);
}

function ChoiceQuestion<Id extends string>(props: {
  heading: string;
  sub?: string;
  choices: Choice<Id>[];
  answer: (id: Id | null) => void;
}) {
  const focused = useRef<HTMLButtonElement>(null);
  return (
    <Frame
      heading={props.heading}
      sub={props.sub}
      onCancel={() => props.answer(null)}
      initialFocus={() => focused.current}
    >
      <div class="question-choices">
        {props.choices.map((choice) => (
          <button
            key={choice.id}
            ref={choice.focus ? focused : undefined}
            type="button"
            class="choice"
            name={choice.id}
            onClick={() => props.answer(choice.id)}
          >
            <span class="question-choice-label">{choice.label}</span>
            {choice.hint && <span class="question-choice-hint">{choice.hint}</span>}
          </button>
        ))}
      </div>
      <div class="dialog-buttons">
        <button type="button" class="button subtle" name="cancel" onClick={() => props.answer(null)}>
          {t("question.cancel")}
        </button>
      </div>
    </Frame>
  );
}

export type NameQuestion = {
  heading: string;
  label: string;
  value: string;
  placeholder?: string;
  sub?: string;
  confirm: string;
};

// Answers the name trimmed; an empty name cannot be confirmed.
export function askName(question: NameQuestion): Promise<string | null> {
  return show<string>((answer) => <NameForm question={question} answer={answer} />);
}

function NameForm({ question, answer }: { question: NameQuestion; answer: (name: string | null) => void }) {
  const [name, setName] = useState(question.value);
  const input = useRef<HTMLInputElement>(null);
  const trimmed = name.trim();
  return (
    <Frame
      heading={question.heading}
      sub={question.sub}
      onCancel={() => answer(null)}
      initialFocus={() => input.current}
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (trimmed) answer(trimmed);
        }}
      >
        <label class="field">
          <span class="field-label">{question.label}</span>
          <input
            ref={input}
            type="text"
            name="layout_name"
            value={name}
            placeholder={question.placeholder}
            onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <div class="dialog-buttons">
          <button type="button" class="button subtle" name="cancel" onClick={() => answer(null)}>
            {t("question.cancel")}
          </button>
          <button type="submit" class="button primary" name="confirm" disabled={!trimmed}>
            {question.confirm}
          </button>
        </div>
      </form>
    </Frame>
  );
}

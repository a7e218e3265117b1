// The answer of the running turn above the message box, and its status
// line. The page a turn shows is the stage's (window 0).
import { useEffect, useReducer } from "preact/hooks";
import { t } from "../lib/i18n";
import { ANSWER_EVENTS, answerStep, emptyAnswer, errorPieces, type AnswerState } from "./answer_state";

type Listen = (name: string, callback: (payload: unknown) => void) => () => void;
type Step = { name: string; payload: Record<string, unknown> };

// `words`: the command words an error may name, each with what its button does.
export function AnswerArea(props: { task: number; listen: Listen; words?: Record<string, () => void> }) {
  const [state, dispatch] = useReducer<AnswerState, Step>(
    (current, step) => answerStep(current, step.name, step.payload),
    emptyAnswer,
  );
  useEffect(() => {
    const stops = ANSWER_EVENTS.map((name) =>
      props.listen(name, (payload) => {
        const p = (payload ?? {}) as Record<string, unknown>;
        if (p.task === props.task) dispatch({ name, payload: p });
      }),
    );
    return () => stops.forEach((stop) => stop());
  }, [props.task]);

  const hasAnswer = state.text !== "" || state.error !== "";
  return (
    <div class="answer-area">
      {hasAnswer ? (
        <section class="answer" aria-label={t("answer.label")} aria-busy={!state.done && !state.error}>
          {state.text ? <p class="answer-text">{state.text}</p> : null}
          {state.error ? (
            <p class="answer-error" role="alert">
              <ErrorText text={state.error} words={props.words ?? {}} />
            </p>
          ) : null}
        </section>
      ) : null}
      <p class="answer-activity" role="status" aria-live="polite">
        {state.activity}
      </p>
    </div>
  );
}

function ErrorText({ text, words }: { text: string; words: Record<string, () => void> }) {
  return (
    <>
      {errorPieces(text, Object.keys(words)).map((piece, i) =>
        piece.word ? (
          <button key={i} type="button" class="command-word" onClick={words[piece.text]}>
            {piece.text}
          </button>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}

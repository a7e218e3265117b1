// The answer of the running turn under the conversation's welcome, its
// status line, and the page it shows in window 0.
import { useEffect, useReducer, useRef } from "preact/hooks";
import type { FrameHost } from "../lib/frame_host";
import { t } from "../lib/i18n";
import { ANSWER_EVENTS, answerStep, emptyAnswer, type AnswerState } from "./answer_state";

type Listen = (name: string, callback: (payload: unknown) => void) => () => void;
type Step = { name: string; payload: Record<string, unknown> };

export function AnswerArea(props: { task: number; listen: Listen; frames: FrameHost }) {
  const [state, dispatch] = useReducer<AnswerState, Step>(
    (current, step) => answerStep(current, step.name, step.payload),
    emptyAnswer,
  );
  useEffect(() => {
    const stops = ANSWER_EVENTS.map((name) =>
      props.listen(name, (payload) => {
        const p = (payload ?? {}) as Record<string, unknown>;
        if (p.task === undefined || p.task === props.task) dispatch({ name, payload: p });
      }),
    );
    return () => stops.forEach((stop) => stop());
  }, [props.task]);

  // Window 0 holds one frame: a new page replaces the one shown before.
  const box = useRef<HTMLDivElement>(null);
  const shown = useRef<{ id: string; element: HTMLIFrameElement } | null>(null);
  useEffect(() => {
    const page = state.page;
    if (!page || !box.current || shown.current?.id === page.id) return;
    if (shown.current) props.frames.close(shown.current.element);
    const element = props.frames.open({ task: props.task, window: 0, id: page.id, title: page.title });
    element.classList.add("window-zero-frame");
    box.current.appendChild(element);
    shown.current = { id: page.id, element };
  }, [state.page]);

  const hasAnswer = state.text !== "" || state.error !== "";
  return (
    <>
      <div
        ref={box}
        class="window-zero"
        data-page={state.page?.id ?? ""}
        data-code-length={state.code.length}
        hidden={!state.page}
        aria-label={t("answer.window")}
      />
      {hasAnswer ? (
        <section class="answer" aria-label={t("answer.label")} aria-busy={!state.done && !state.error}>
          {state.text ? <p class="answer-text">{state.text}</p> : null}
          {state.error ? (
            <p class="answer-error" role="alert">
              {state.error}
            </p>
          ) : null}
        </section>
      ) : null}
      <p class="answer-activity" role="status" aria-live="polite">
        {state.activity}
      </p>
    </>
  );
}

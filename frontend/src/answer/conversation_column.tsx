// The conversation column above the message box: each request as it was
// typed, its answer as it streams (each step its own paragraphs, tool calls
// as quiet lines), a stopped answer marked, an error under its own request
// with Retry. The column scrolls inside its own area and follows the newest
// text while the person has not scrolled up.
import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../lib/i18n";
import { Markdown } from "../lib/markdown";
import { errorPieces, type ConversationAction, type Turn } from "./answer_state";
import { conversation, onConversation } from "./conversation_store";
import { readableError } from "./readable_error";

type Props = {
  words: Record<string, () => void>; // command words an error may name, each with what its button does
  onRetry: (id: number) => void;
  onLink: (address: string) => void;
};

// How close to the end counts as reading the newest text.
const FOLLOW_SLACK = 24;
// A window the desktop does not show gets no animation frames; its column
// is still brought up to date, less often.
const HIDDEN_FRAME_MS = 250;

// Calls `draw` once for any number of requests within one animation frame:
// a stream sends pieces faster than the screen shows them. `now` draws at
// once, with whatever was waiting for the frame.
export function oncePerFrame(draw: () => void): { request(): void; now(): void; cancel(): void } {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    timer = undefined;
    draw();
  };
  return {
    request() {
      if (timer !== undefined) return;
      frame = requestAnimationFrame(run);
      timer = setTimeout(run, HIDDEN_FRAME_MS);
    },
    now: run,
    cancel() {
      if (frame) cancelAnimationFrame(frame);
      clearTimeout(timer);
      frame = 0;
      timer = undefined;
    },
  };
}

const isPiece = (action?: ConversationAction) => action?.kind === "event" && action.name === "agent://delta";

export function ConversationColumn(props: Props) {
  const [shown, setShown] = useState(conversation());
  // The turns get handlers that never change, so a new set from the page
  // does not draw every kept answer again; they call the newest ones.
  const latest = useRef(props);
  latest.current = props;
  const [handlers] = useState<Props>(() => ({
    words: props.words,
    onRetry: (id) => latest.current.onRetry(id),
    onLink: (address) => latest.current.onLink(address),
  }));
  handlers.words = props.words;
  useEffect(() => {
    setShown(conversation());
    const drawing = oncePerFrame(() => setShown(conversation()));
    // Pieces of an answer wait for the next frame; a request sent, a turn's
    // end, an error or a tool line is shown at once.
    const stop = onConversation((action) => (isPiece(action) ? drawing.request() : drawing.now()));
    return () => {
      stop();
      drawing.cancel();
    };
  }, []);
  const column = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  useLayoutEffect(() => {
    const element = column.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  }, [shown]);
  if (shown.turns.length === 0) return null;
  return (
    <div
      class="conversation-column"
      ref={column}
      role="log"
      aria-label={t("answer.conversation")}
      onScroll={(e) => {
        const element = e.currentTarget;
        following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_SLACK;
      }}
    >
      <TurnEntries turns={shown.turns.slice(0, -1)} handlers={handlers} />
      <TurnEntry key={shown.turns.at(-1)!.id} turn={shown.turns.at(-1)!} {...handlers} />
    </div>
  );
}

// While the newest turn streams, the ones before it are the same objects
// from piece to piece: their list is not built again unless one changed.
const TurnEntries = memo(
  ({ turns, handlers }: { turns: Turn[]; handlers: Props }) => (
    <>
      {turns.map((turn) => (
        <TurnEntry key={turn.id} turn={turn} {...handlers} />
      ))}
    </>
  ),
  (a, b) => a.handlers === b.handlers && a.turns.length === b.turns.length && a.turns.every((t, i) => t === b.turns[i]),
);

// A turn that did not change is not drawn again while another one streams.
const TurnEntry = memo(TurnEntryView);

function TurnEntryView({ turn, words, onRetry, onLink }: { turn: Turn } & Props) {
  const running = turn.state === "running";
  const lastIsText = turn.parts.at(-1)?.kind === "text";
  return (
    <article class={`conversation-turn turn-${turn.state}`} data-turn={turn.id}>
      {turn.request !== null && <p class="turn-request">{turn.request}</p>}
      <section class="answer" aria-label={t("answer.label")} aria-busy={running}>
        {turn.parts.length > 0 && (
          <div class="answer-text">
            {turn.parts.map((part, i) =>
              part.kind === "text" ? (
                <Markdown key={i} class="answer-step" text={part.text} onLink={onLink} />
              ) : (
                <p key={i} class="tool-line">
                  {part.label}
                </p>
              ),
            )}
          </div>
        )}
        {running && (turn.thinking || !lastIsText) && <ThinkingMark />}
        {turn.state === "stopped" && <p class="stopped-tag">{t("answer.stopped")}</p>}
        {turn.state === "error" && <TurnError turn={turn} words={words} onRetry={onRetry} />}
      </section>
    </article>
  );
}

// The turn works and has nothing new to show yet.
function ThinkingMark() {
  return (
    <div class="thinking-mark" role="status">
      <span class="thinking-dots" aria-hidden="true">
        <span />
        <span />
        <span />
      </span>
      <span class="thinking-label">{t("answer.thinking")}</span>
    </div>
  );
}

function TurnError({
  turn,
  words,
  onRetry,
}: {
  turn: Turn;
  words: Record<string, () => void>;
  onRetry: (id: number) => void;
}) {
  const readable = readableError(turn.error);
  return (
    <div class="error-block">
      <p class="answer-error" role="alert">
        {errorPieces(readable.text, Object.keys(words)).map((piece, i) =>
          piece.word ? (
            <button key={i} type="button" class="command-word" onClick={words[piece.text]}>
              {piece.text}
            </button>
          ) : (
            piece.text
          ),
        )}
      </p>
      {readable.detail && <p class="error-detail">{readable.detail}</p>}
      {turn.args && (
        <button type="button" class="button retry-button" onClick={() => onRetry(turn.id)}>
          {t("answer.retry")}
        </button>
      )}
    </div>
  );
}

// The code of the app on screen: a numbered editor whose changes are saved
// as a new version of the app, and an explanation the model writes while
// the person watches, whose bold "Lines a–b" scroll the code to those lines.
//
// An explanation listens before it asks, under a fresh random stream id,
// and keeps only the events of that id; the text is drawn at most every
// 50 ms. Once the card is closed, late events and the answer are ignored.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../../lib/i18n";
import { Card, ErrorLine } from "../../kit/card";
import { closeCard, showCard, toast } from "../../kit/host";
import type { AppCardContext } from "./app_context";
import { explanationParagraphs, lineStart, type ExplainRun } from "./app_card_text";
import { Actions, errorText, toastError, useCommand } from "../../kit/command";

const DRAW_EVERY_MS = 50;

type Explaining = { text: string; done: boolean; error: string };

function newStreamId(): string {
  return crypto.randomUUID();
}

function Explanation({ state, onLines }: { state: Explaining; onLines: (from: number, to: number) => void }) {
  const paragraphs = explanationParagraphs(state.text);
  const run = (piece: ExplainRun, i: number) => {
    if (piece.kind === "lines")
      return (
        <button key={i} type="button" class="explain-lines" onClick={() => onLines(piece.from, piece.to)}>
          {piece.text}
        </button>
      );
    if (piece.kind === "bold") return <strong key={i}>{piece.text}</strong>;
    if (piece.kind === "code") return <code key={i}>{piece.text}</code>;
    return piece.text;
  };
  return (
    <div class="explain-text" aria-live="polite" aria-busy={!state.done}>
      {paragraphs.map((runs, i) => (
        <p key={i}>{runs.map(run)}</p>
      ))}
      {!state.done && <p class="explain-writing">{t("appsource.writing")}</p>}
      <ErrorLine text={state.error} />
    </div>
  );
}

export function AppSourceCard({
  context,
  code,
  onClose,
}: {
  context: AppCardContext;
  code: string;
  onClose: () => void;
}) {
  const task = context.task();
  const [saved, setSaved] = useState(code);
  const [text, setText] = useState(code);
  const [explaining, setExplaining] = useState<Explaining | null>(null);
  const { busy, error, setError, fail, run } = useCommand();
  const area = useRef<HTMLTextAreaElement>(null);
  const gutter = useRef<HTMLPreElement>(null);
  // The one stream this card still wants; none once it is closed.
  const wanted = useRef<string | null>(null);
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
      wanted.current = null;
    },
    [],
  );

  // The code opens at its first line, whatever the focus did to the caret.
  useLayoutEffect(() => {
    const editor = area.current;
    if (!editor) return;
    editor.setSelectionRange(0, 0);
    editor.scrollTop = 0;
  }, []);

  const lineCount = text.split("\n").length;
  const numbers = Array.from({ length: lineCount }, (_, i) => i + 1).join("\n");
  useLayoutEffect(() => {
    if (gutter.current && area.current) gutter.current.scrollTop = area.current.scrollTop;
  }, [text]);

  const save = () =>
    run(async () => {
      setError("");
      try {
        const opened = await context.commands.save_current_app_source({ task, html: text });
        if (!open.current) return;
        setSaved(text);
        if (opened) onClose();
        else toast(t("appsource.unchanged"));
      } catch (failure) {
        fail(failure);
      }
    });

  const explain = async () => {
    const stream = newStreamId();
    wanted.current = stream;
    let latest = "";
    let drawn = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const draw = () => {
      timer = undefined;
      drawn = Date.now();
      if (wanted.current === stream) setExplaining({ text: latest, done: false, error: "" });
    };
    setExplaining({ text: "", done: false, error: "" });
    const stop = context.listen("explain://text", (payload) => {
      const event = payload as { id?: unknown; text?: unknown };
      if (event?.id !== stream || typeof event.text !== "string" || wanted.current !== stream) return;
      latest = event.text;
      if (timer === undefined) timer = setTimeout(draw, Math.max(0, DRAW_EVERY_MS - (Date.now() - drawn)));
    });
    try {
      const answer = await context.commands.explain_current_app({ task, language: context.language(), stream });
      if (wanted.current === stream) setExplaining({ text: answer, done: true, error: "" });
    } catch (failure) {
      // What came before the failure stays; the error shows in place of the rest.
      if (wanted.current === stream) setExplaining({ text: latest, done: true, error: errorText(failure) });
    } finally {
      stop();
      clearTimeout(timer);
    }
  };

  // Scrolls the editor so that line `from` is at the top, and selects the lines.
  const showLines = (from: number, to: number) => {
    const editor = area.current;
    if (!editor) return;
    const start = lineStart(editor.value, from);
    const end = lineStart(editor.value, to + 1);
    editor.focus();
    editor.setSelectionRange(start, end > start && editor.value[end - 1] === "\n" ? end - 1 : end);
    const lineHeight = parseFloat(getComputedStyle(editor).lineHeight) || 18;
    editor.scrollTop = (from - 1) * lineHeight;
    if (gutter.current) gutter.current.scrollTop = editor.scrollTop;
  };

  const changed = text !== saved;
  const running = explaining !== null && !explaining.done;
  return (
    <Card
      title={t("appsource.title")}
      class="app-source-card"
      onClose={onClose}
      busy={busy}
      actions={
        <Actions
          start={
            <>
              <button type="button" class="button" name="explain" disabled={running} onClick={() => void explain()}>
                {t(running ? "appsource.explaining" : "appsource.explain")}
              </button>
            </>
          }
        >
          <button type="button" class="button subtle" name="revert" disabled={!changed} onClick={() => setText(saved)}>
            {t("appsource.revert")}
          </button>
          <button type="button" class="button primary" name="save_code" disabled={!changed} onClick={() => void save()}>
            {t("appsource.save")}
          </button>
        </Actions>
      }
    >
      <div class={explaining ? "source-layout with-explanation" : "source-layout"}>
        <div class="source-column">
          <div class="code-editor">
            <pre class="code-gutter" ref={gutter} aria-hidden="true">
              {numbers}
            </pre>
            <textarea
              ref={area}
              class="code-text"
              name="code"
              aria-label={t("appsource.code")}
              spellcheck={false}
              wrap="off"
              value={text}
              data-autofocus
              onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
              onScroll={(e) => {
                if (gutter.current) gutter.current.scrollTop = (e.currentTarget as HTMLTextAreaElement).scrollTop;
              }}
              onKeyDown={(e) => {
                if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
                  e.preventDefault();
                  if (changed) void save();
                }
              }}
            />
          </div>
          <ErrorLine text={error} />
        </div>
        {explaining && (
          <section class="explain-panel" aria-label={t("appsource.explanation")}>
            <h3>{t("appsource.explanation")}</h3>
            <Explanation state={explaining} onLines={showLines} />
          </section>
        )}
      </div>
    </Card>
  );
}

// Reads the code, then opens the source view; a failure is told in a toast.
export async function openAppSourceCard(context: AppCardContext): Promise<void> {
  try {
    const code = await context.commands.current_app_source({ task: context.task() });
    showCard(<AppSourceCard context={context} code={code} onClose={closeCard} />);
  } catch (failure) {
    toastError(failure);
  }
}

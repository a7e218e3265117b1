// The approval cards: one question at a time about something the model or
// a page is about to do on the computer. Cards wait in the order they came;
// a card the back end withdrew ("approval://clear") closes without an
// answer, or is never shown when it was still waiting.
import { render } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Api, ApprovalDecision, ApprovalRequest } from "../../lib/api";
import { t } from "../../lib/i18n";
import { approvalDetail, backendText, sessionLabel } from "../../lib/backend_texts";
import { Card } from "../../kit/card";
import { host } from "../../kit/host";
import { Localized } from "../../kit/localized";
import { detailLines, shownText, SHOWN_LINES, type DetailLine } from "./approval_text";
import { onTasks } from "../../lib/front_task";
import { heldBack, noteWaits } from "../../lib/task_waits";
import { Actions } from "../../kit/command";

export type { ApprovalRequest };
import type { Listen } from "../../lib/events";
export type { Listen };
type ApprovalCommands = Pick<Api, "resolve_approval">;

// A page decides when its card appears, so a key or a click meant for the
// page may land on the card: keys count only after this long with none
// down, pointer presses only once the card has been in view this long and
// the pointer moved since (see useModal).
export const APPROVAL_GUARD_MS = 800;

// How far the card may sit from the middle of the window, each way. A page
// knows the window's layout, so a card always in the middle would put
// "Allow once" under a spot the page can aim for; each card takes a spot
// of its own at random within this range, as far as the window has room.
const SHIFT_X = 160;
const SHIFT_Y = 120;
const EDGE = 24;

function randomShift(): [number, number] {
  const values = crypto.getRandomValues(new Uint32Array(2));
  return [(values[0] / 2 ** 32) * 2 - 1, (values[1] / 2 ** 32) * 2 - 1];
}

// Moves the card (the .card around `inside`) to its own spot off the
// middle: `shift` is its share, -1 to 1 each way, of the room there is.
function usePlace(inside: { current: HTMLElement | null }, shift: [number, number], changes: unknown[]) {
  useLayoutEffect(() => {
    const panel = inside.current?.closest<HTMLElement>(".card");
    if (!panel) return;
    const place = () => {
      panel.style.removeProperty("translate");
      const box = panel.getBoundingClientRect();
      const roomX = Math.max(0, Math.min(SHIFT_X, box.left - EDGE));
      const roomY = Math.max(0, Math.min(SHIFT_Y, box.top - EDGE));
      panel.style.setProperty("translate", `${Math.round(shift[0] * roomX)}px ${Math.round(shift[1] * roomY)}px`);
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, changes);
}

// The rows of the clipped detail below its box: one long line of a command
// can draw as many rows, and what it pushes out of sight must be counted.
function useRowsBelow(box: { current: HTMLElement | null }, changes: unknown[]): number {
  const [rows, setRows] = useState(0);
  useLayoutEffect(() => {
    const pre = box.current;
    const measure = () => {
      if (!pre || !pre.classList.contains("clipped")) return setRows(0);
      const over = pre.scrollHeight - pre.clientHeight;
      const row = parseFloat(getComputedStyle(pre).lineHeight);
      setRows(over > 1 && row > 0 ? Math.ceil(over / row) : 0);
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, changes);
  return rows;
}

function DetailText(props: { lines: DetailLine[] }) {
  return (
    <>
      {props.lines.map((line, i) => (
        <span key={i} class={"blank" in line ? "approval-line approval-gap" : "approval-line"}>
          {"blank" in line
            ? t("approval.blank_lines", { count: line.blank })
            : line.pieces.map((piece, k) =>
                piece.mark ? (
                  <span key={k} class="approval-mark">
                    {piece.text}
                  </span>
                ) : (
                  piece.text
                ),
              )}
          {i < props.lines.length - 1 ? "\n" : ""}
        </span>
      ))}
    </>
  );
}

function ApprovalCard(props: { request: ApprovalRequest; onAnswer: (decision: ApprovalDecision) => void }) {
  const { request, onAnswer } = props;
  const fromPage = request.origin === "widget";
  const asker = fromPage ? t("approval.interface_wants") : t("approval.assistant_wants", { name: t("app.title") });
  const lines = request.detail ? detailLines(approvalDetail(request.detail)) : [];
  const [whole, setWhole] = useState(false);
  const shown = whole || lines.length <= SHOWN_LINES ? lines : lines.slice(0, SHOWN_LINES);
  const detail = useRef<HTMLPreElement>(null);
  const asked = useRef<HTMLParagraphElement>(null);
  const [shift] = useState(randomShift);
  const rowsBelow = useRowsBelow(detail, [whole]);
  const more = lines.length - shown.length + rowsBelow;
  usePlace(asked, shift, [whole, rowsBelow]);
  return (
    <Card
      title={shownText(backendText(request.title))}
      class="approval-card"
      closable={false}
      guardMs={APPROVAL_GUARD_MS}
      onClose={() => onAnswer("deny")}
      onEscape={() => onAnswer("deny")}
      // Enter anywhere allows only what the assistant asked; on a page's
      // card Enter is the focused button's, and the focus starts on Deny.
      onEnter={
        fromPage
          ? undefined
          : (e) => {
              e.preventDefault();
              onAnswer("once");
            }
      }
      actions={
        <Actions
          start={
            <>
              <button
                type="button"
                class="button"
                data-autofocus={fromPage || undefined}
                onClick={() => onAnswer("deny")}
              >
                {t("approval.deny")}
              </button>
            </>
          }
        >
          {request.session_label && (
            <button type="button" class="button" onClick={() => onAnswer("session")}>
              {sessionLabel(request.session_label)}
            </button>
          )}
          <button
            type="button"
            class="button primary"
            data-autofocus={!fromPage || undefined}
            onClick={() => onAnswer("once")}
          >
            {t("approval.allow_once")}
          </button>
        </Actions>
      }
    >
      <p ref={asked} class="approval-asker">
        {asker}
      </p>
      {lines.length > 0 && (
        <pre
          ref={detail}
          class={whole ? "approval-detail" : "approval-detail clipped"}
          style={{ "--shown-rows": SHOWN_LINES }}
        >
          <DetailText lines={shown} />
        </pre>
      )}
      {more > 0 && (
        <button type="button" class="button subtle approval-more" onClick={() => setWhole(true)}>
          {t(more === 1 ? "approval.more_line" : "approval.more_lines", { count: more })}
        </button>
      )}
    </Card>
  );
}

// Resolves once nothing is in full screen, or after a second at most.
function leaveFullScreen(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      document.removeEventListener("fullscreenchange", check);
      clearTimeout(timer);
      resolve();
    };
    const check = () => {
      if (!document.fullscreenElement) done();
    };
    const timer = setTimeout(done, 1000);
    document.addEventListener("fullscreenchange", check);
    document.exitFullscreen().then(check, done);
  });
}

// Listens for approval requests for the life of the page; answers go back
// through `resolve_approval`. Returns a function that stops listening.
export function installApprovals(commands: ApprovalCommands, listen: Listen): () => void {
  const queue: ApprovalRequest[] = [];
  const withdrawn = new Set<string>();
  let shown: string | null = null;
  const element = () => host("approval-host");

  // A card of a task in the background waits until its task is in front.
  const showNext = () => {
    queue.splice(0, queue.length, ...queue.filter((r) => !withdrawn.has(r.id)));
    noteWaits(
      "approval",
      queue.map((r) => r.task),
    );
    const next = queue.find((r) => !heldBack(r.task));
    // A new card is a new layer: its focus starts afresh.
    render(null, element());
    shown = next ? next.id : null;
    if (!next) return;
    const draw = () => {
      if (shown === next.id)
        render(
          <Localized>
            <ApprovalCard key={next.id} request={next} onAnswer={(d) => answer(next, d)} />
          </Localized>,
          element(),
        );
    };
    // A page's frame in full screen would cover the card: the card waits
    // until the window has left full screen.
    if (document.fullscreenElement) leaveFullScreen().then(draw);
    else draw();
  };

  // A frame that goes full screen while a card is open is sent back.
  const onFullScreen = () => {
    if (shown !== null && document.fullscreenElement) void leaveFullScreen();
  };
  document.addEventListener("fullscreenchange", onFullScreen);

  const answer = (request: ApprovalRequest, decision: ApprovalDecision) => {
    if (shown !== request.id) return;
    queue.splice(queue.indexOf(request), 1);
    commands.resolve_approval({ id: request.id, decision }).catch(() => undefined);
    showNext();
  };

  const stopRequests = listen("approval://request", (payload) => {
    const request = payload as ApprovalRequest;
    if (withdrawn.has(request.id)) return;
    queue.push(request);
    if (shown === null) showNext();
    else
      noteWaits(
        "approval",
        queue.map((r) => r.task),
      );
  });
  const stopClears = listen("approval://clear", (payload) => {
    const ids = (payload as { ids?: string[] }).ids ?? [];
    for (const id of ids) withdrawn.add(id);
    if (shown === null || withdrawn.has(shown)) showNext();
  });
  const stopTasks = onTasks(() => {
    if (shown === null) showNext();
  });
  return () => {
    stopRequests();
    stopClears();
    stopTasks();
    document.removeEventListener("fullscreenchange", onFullScreen);
    render(null, element());
  };
}

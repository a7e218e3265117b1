// The approval cards: one question at a time about something the model or
// a page is about to do on the computer. Cards wait in the order they came;
// a card the back end withdrew ("approval://clear") closes without an
// answer, or is never shown when it was still waiting.
import { render } from "preact";
import { useState } from "preact/hooks";
import type { Api, ApprovalDecision, ApprovalRequest } from "../../lib/api";
import { t } from "../../lib/i18n";
import { Card } from "../../kit/card";
import { host } from "../../kit/host";
import { Localized } from "../../kit/localized";
import { detailLines, SHOWN_LINES, type DetailLine } from "./approval_text";
import { onTasks } from "../../lib/front_task";
import { heldBack, noteWaits } from "../../lib/task_waits";
import { Actions } from "../../kit/command";

export type { ApprovalRequest };
import type { Listen } from "../../lib/events";
export type { Listen };
type ApprovalCommands = Pick<Api, "resolve_approval">;

// A page decides when its card appears, so a key pressed for the page may
// land on the card: keys do nothing on a card for this long after it shows
// (and until the keys held then are let go).
export const APPROVAL_KEY_GUARD_MS = 800;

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
  const lines = request.detail ? detailLines(request.detail) : [];
  const [whole, setWhole] = useState(false);
  const shown = whole || lines.length <= SHOWN_LINES ? lines : lines.slice(0, SHOWN_LINES);
  const more = lines.length - shown.length;
  return (
    <Card
      title={request.title}
      class="approval-card"
      closable={false}
      guardKeysMs={APPROVAL_KEY_GUARD_MS}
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
              {request.session_label}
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
      <p class="approval-asker">{asker}</p>
      {lines.length > 0 && (
        <pre class="approval-detail">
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

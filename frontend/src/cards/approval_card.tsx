// The approval cards: one question at a time about something the model or
// a page is about to do on the computer. Cards wait in the order they came;
// a card the back end withdrew ("approval://clear") closes without an
// answer, or is never shown when it was still waiting.
import { render } from "preact";
import type { Api, ApprovalDecision, ApprovalRequest } from "../lib/api";
import { t } from "../lib/i18n";
import { Card } from "../kit/card";
import { host } from "../kit/host";

export type { ApprovalRequest };
export type Listen = (name: string, callback: (payload: unknown) => void) => () => void;
type ApprovalCommands = Pick<Api, "resolve_approval">;

function ApprovalCard(props: { request: ApprovalRequest; onAnswer: (decision: ApprovalDecision) => void }) {
  const { request, onAnswer } = props;
  const asker =
    request.origin === "widget" ? t("approval.interface_wants") : t("approval.assistant_wants", { name: t("app.title") });
  return (
    <Card
      title={request.title}
      class="approval-card"
      closable={false}
      onClose={() => onAnswer("deny")}
      onEscape={() => onAnswer("deny")}
      onEnter={(e) => {
        e.preventDefault();
        onAnswer("once");
      }}
      actions={
        <>
          <button type="button" class="button" onClick={() => onAnswer("deny")}>
            {t("approval.deny")}
          </button>
          <span class="spacer" />
          {request.session_label && (
            <button type="button" class="button" onClick={() => onAnswer("session")}>
              {request.session_label}
            </button>
          )}
          <button type="button" class="button primary" data-autofocus onClick={() => onAnswer("once")}>
            {t("approval.allow_once")}
          </button>
        </>
      }
    >
      <p class="approval-asker">{asker}</p>
      {request.detail && <pre class="approval-detail">{request.detail}</pre>}
    </Card>
  );
}

// Listens for approval requests for the life of the page; answers go back
// through `resolve_approval`. Returns a function that stops listening.
export function installApprovals(commands: ApprovalCommands, listen: Listen): () => void {
  const queue: ApprovalRequest[] = [];
  const withdrawn = new Set<string>();
  let shown: string | null = null;
  const element = () => host("approval-host");

  const showNext = () => {
    while (queue.length && withdrawn.has(queue[0].id)) queue.shift();
    const next = queue[0];
    // A new card is a new layer: its focus starts afresh.
    render(null, element());
    shown = next ? next.id : null;
    if (next) render(<ApprovalCard key={next.id} request={next} onAnswer={(d) => answer(next, d)} />, element());
  };

  const answer = (request: ApprovalRequest, decision: ApprovalDecision) => {
    if (shown !== request.id) return;
    queue.shift();
    commands.resolve_approval({ id: request.id, decision }).catch(() => undefined);
    showNext();
  };

  const stopRequests = listen("approval://request", (payload) => {
    const request = payload as ApprovalRequest;
    if (withdrawn.has(request.id)) return;
    queue.push(request);
    if (shown === null) showNext();
  });
  const stopClears = listen("approval://clear", (payload) => {
    const ids = (payload as { ids?: string[] }).ids ?? [];
    for (const id of ids) withdrawn.add(id);
    if (shown !== null && withdrawn.has(shown)) {
      queue.shift();
      showNext();
    }
  });
  return () => {
    stopRequests();
    stopClears();
    render(null, element());
  };
}

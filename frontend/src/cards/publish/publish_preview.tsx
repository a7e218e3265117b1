// "Preview as a visitor": the page as it would be published runs in a frame
// of the dialog, and every call it makes is answered as the web page would
// answer it. What it asked for and could not get is listed by kind.
import { useEffect, useRef, useState } from "preact/hooks";
import type { PublishContext } from "./publish_dialog";
import type { PublishPreview } from "../../lib/site_api";
import { t } from "../../lib/i18n";
import { Card } from "../../kit/card";
import { errorText } from "../../kit/command";
import { FRAME_SANDBOX, frameAddress, frameOrigin } from "../../lib/frame_host";
import { visitorBridge, type MissingKind } from "./visitor_bridge";

const FIRST_ERROR = 200;

export function PreviewScreen(props: {
  ctx: PublishContext;
  keys: string[];
  kept: boolean;
  shares: boolean;
  onBack: () => void;
  onFailed: (text: string) => void;
}) {
  const [preview, setPreview] = useState<PublishPreview | null>(null);
  const [missed, setMissed] = useState<[MissingKind, number][]>([]);
  const [errors, setErrors] = useState<string[]>([]);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    props.ctx.commands
      .publish_preview({ task: props.ctx.task(), pictures: props.keys, kept: props.kept })
      .then(setPreview, (failure) => props.onFailed(errorText(failure)));
  }, []);

  useEffect(() => {
    if (!preview) return;
    const origin = frameOrigin(preview.id);
    // Kinds in the order they first occurred.
    const seen: MissingKind[] = [];
    const answers = visitorBridge(preview, props.shares, (kind) => {
      if (!seen.includes(kind)) seen.push(kind);
      const counts = answers.missed();
      setMissed(seen.map((k) => [k, counts.get(k) ?? 0]));
    });
    const post = (message: Record<string, unknown>) => frame.current?.contentWindow?.postMessage(message, origin);
    const onMessage = (event: MessageEvent) => {
      if (!frame.current || event.source !== frame.current.contentWindow || event.origin !== origin) return;
      const m = event.data as Record<string, unknown> | null;
      if (!m || typeof m !== "object") return;
      if (m.__brisel === "call") {
        const args = m.args && typeof m.args === "object" ? (m.args as Record<string, unknown>) : {};
        answers.bridge(String(m.method), args).then(
          (value) => post({ __brisel: "result", id: m.id, ok: true, value: value ?? null }),
          (error) =>
            post({ __brisel: "result", id: m.id, ok: false, error: String((error as Error)?.message ?? error) }),
        );
      } else if (m.__brisel === "error") {
        setErrors((now) => [...now, String(m.message ?? "").slice(0, FIRST_ERROR)]);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [preview]);

  return (
    <Card
      title={t("publish.preview_title")}
      class="publish-card publish-preview"
      onClose={props.onBack}
      onEscape={props.onBack}
      onEnter={(event) => event.preventDefault()}
      busy={!preview}
      actions={
        <button type="button" class="button primary" name="publish_preview_back" data-autofocus onClick={props.onBack}>
          {t("publish.preview_back")}
        </button>
      }
    >
      <p class="publish-note">{t("publish.preview_note")}</p>
      {preview && (
        <iframe
          ref={frame}
          class="publish-preview-frame"
          title={t("publish.preview_frame")}
          sandbox={FRAME_SANDBOX}
          src={frameAddress(preview.id)}
        />
      )}
      <div class="publish-preview-report" aria-live="polite">
        {missed.length === 0 && errors.length === 0 && <p>{t("publish.preview_ok")}</p>}
        {missed.length > 0 && (
          <>
            <p>{t("publish.preview_missing")}</p>
            <ul>
              {missed.map(([kind, count]) => (
                <li key={kind} data-kind={kind}>
                  <b>{t(`publish.miss.${kind}`)}</b>
                  {" · "}
                  {count === 1 ? t("publish.preview_times_one") : t("publish.preview_times_other", { n: count })}
                </li>
              ))}
            </ul>
          </>
        )}
        {errors.length > 0 && (
          <p>
            {errors.length === 1
              ? t("publish.preview_errors_one", { first: errors[0] })
              : t("publish.preview_errors_other", { n: errors.length, first: errors[0] })}
          </p>
        )}
        {props.shares && <p>{t("publish.preview_shared")}</p>}
      </div>
    </Card>
  );
}

// The privacy log card (Tools menu "Privacy log…", and the "Privacy log"
// button of /security): what was sent to models while privacy protection
// applied, newest first, with the totals of what was withheld; an entry's
// text with its placeholders marked and, on request, their real values;
// search through the texts and the real values behind them; and Clear,
// asked first with Cancel focused.
import { useRef, useState } from "preact/hooks";
import type { Api } from "../../lib/api";
import type { PrivacyCounts, PrivacyLogDetail, PrivacyLogEntry, PrivacyLogList } from "../../lib/privacy_log_api";
import { t } from "../../lib/i18n";
import { Card, ErrorLine, Switch } from "../../kit/card";
import { ConfirmDialog } from "../../kit/dialog";
import { closeCard, showCard, toast } from "../../kit/host";
import { formatTime } from "../library/history_format";
import { Actions, errorText, useCommand } from "../../kit/command";

const KINDS = ["request", "tool", "chat", "app", "explain", "name", "clarifier"];

function kindLabel(kind: string): string {
  return KINDS.includes(kind) ? t(`privacy_log.kind_${kind}`) : kind;
}

function Counts({ counts }: { counts: PrivacyCounts }) {
  const keys = Object.keys(counts);
  if (keys.length === 0) return <span class="privacy-counts muted">{t("privacy_log.nothing_withheld")}</span>;
  return (
    <span class="privacy-counts">
      {keys.map((key) => (
        <span key={key} class="privacy-count" data-kind={key}>
          {key} {counts[key]}
        </span>
      ))}
    </span>
  );
}

function EntryView({
  detail,
  reveal,
  onReveal,
}: {
  detail: PrivacyLogDetail;
  reveal: boolean;
  onReveal: (on: boolean) => void;
}) {
  return (
    <div class="privacy-entry">
      <div class="privacy-entry-head">
        <span class="privacy-meta">
          {kindLabel(detail.kind)}
          {detail.source && ` \u00b7 ${detail.source}`} {"\u00b7"} {detail.model} {"\u00b7"} {formatTime(detail.at)}
        </span>
        <label class="privacy-reveal" for="privacy-reveal">
          {t("privacy_log.reveal")}
          <Switch id="privacy-reveal" name="privacy_reveal" checked={reveal} onChange={onReveal} />
        </label>
      </div>
      <pre class="privacy-text" tabIndex={0}>
        {detail.parts.map((part, i) =>
          part.kind === undefined ? (
            part.text
          ) : (
            <mark
              key={i}
              class={`privacy-mark${"real" in part && part.real ? " real" : ""}`}
              data-kind={part.kind}
              title={"placeholder" in part ? part.placeholder : undefined}
            >
              {part.text}
            </mark>
          ),
        )}
      </pre>
    </div>
  );
}

function PrivacyLogCard({ commands, first, onClose }: { commands: Api; first: PrivacyLogList; onClose: () => void }) {
  const [list, setList] = useState(first);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<number[] | null>(null);
  const [detail, setDetail] = useState<PrivacyLogDetail | null>(null);
  const [reveal, setReveal] = useState(false);
  const [asking, setAsking] = useState(false);
  const { busy, error, setError, fail, run } = useCommand();
  const latest = useRef(0);

  const attempt = (work: () => Promise<void>) =>
    run(async () => {
      setError("");
      try {
        await work();
      } catch (failure) {
        fail(failure);
      }
    });
  // Each keystroke asks again; only the newest answer is shown.
  const search = async (text: string) => {
    setQuery(text);
    const asked = ++latest.current;
    if (text.trim() === "") return setFound(null);
    try {
      const ids = await commands.privacy_log_search({ query: text });
      if (asked === latest.current) setFound(ids);
    } catch (failure) {
      if (asked === latest.current) fail(failure);
    }
  };
  const open = (entry: PrivacyLogEntry, shown: boolean) =>
    attempt(async () => {
      setDetail(await commands.privacy_log_entry({ id: entry.id, reveal: shown }));
      setReveal(shown);
    });
  const clear = () =>
    attempt(async () => {
      setAsking(false);
      await commands.privacy_log_clear();
      setList(await commands.privacy_log());
      setDetail(null);
      setFound(null);
      setQuery("");
      toast(t("privacy_log.cleared"));
    });

  const shown = found === null ? list.entries : list.entries.filter((entry) => found.includes(entry.id));
  return (
    <Card
      title={t("privacy_log.heading")}
      class="privacy-log-card"
      onClose={onClose}
      busy={busy}
      actions={
        <Actions
          start={
            <>
              {detail && (
                <button type="button" class="button" name="privacy_back" onClick={() => setDetail(null)}>
                  {t("privacy_log.back")}
                </button>
              )}
            </>
          }
        >
          <button
            type="button"
            class="button danger-outline"
            name="privacy_clear"
            disabled={list.entries.length === 0}
            onClick={() => setAsking(true)}
          >
            {t("privacy_log.clear")}
          </button>
        </Actions>
      }
    >
      <p class="privacy-state" role="status">
        {t(list.on ? "privacy_log.on" : "privacy_log.off")} {t("privacy_log.keep", { n: list.keep_days })}
      </p>
      <ErrorLine text={error} />
      {detail ? (
        <EntryView detail={detail} reveal={reveal} onReveal={(on) => void open(detail, on)} />
      ) : (
        <>
          <div class="privacy-summary">
            <span>{t("privacy_log.withheld")}</span> <Counts counts={list.total} />
          </div>
          <input
            data-autofocus
            class="privacy-search"
            type="search"
            name="privacy_search"
            aria-label={t("privacy_log.search")}
            placeholder={t("privacy_log.search")}
            value={query}
            onInput={(e) => void search((e.currentTarget as HTMLInputElement).value)}
          />
          {shown.length === 0 ? (
            <p class="privacy-empty">{t(list.entries.length === 0 ? "privacy_log.empty" : "privacy_log.no_match")}</p>
          ) : (
            <ul class="privacy-list">
              {shown.map((entry) => (
                <li key={entry.id}>
                  <button type="button" class="privacy-item" data-id={entry.id} onClick={() => void open(entry, false)}>
                    <span class="privacy-meta">
                      {kindLabel(entry.kind)}
                      {entry.source && ` \u00b7 ${entry.source}`} {"\u00b7"} {entry.model} {"\u00b7"}{" "}
                      {formatTime(entry.at)}
                    </span>
                    {entry.prompt && <span class="privacy-prompt">{entry.prompt}</span>}
                    <Counts counts={entry.counts} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {asking && (
        <ConfirmDialog
          heading={t("privacy_log.clear_heading")}
          text={t("privacy_log.clear_text")}
          confirm={t("privacy_log.clear_confirm")}
          onCancel={() => setAsking(false)}
          onConfirm={() => void clear()}
        />
      )}
    </Card>
  );
}

export async function openPrivacyLogCard(commands: Api): Promise<void> {
  try {
    const list = await commands.privacy_log();
    showCard(<PrivacyLogCard commands={commands} first={list} onClose={closeCard} />);
  } catch (failure) {
    toast(errorText(failure), { error: true });
  }
}

// The review of loaded connectors on the /connectors card: for each
// plug-in and MCP server from the connector folders, what the person
// approves (where it came from, who publishes it, the hosts it may reach or
// the command it runs, the manifest's hash, path and guide) and whether it
// is approved or changed since; Approve sends the hash shown, so a manifest
// edited since is refused rather than approved unseen. Beside them: what
// went wrong in the last scan, Rescan, and the person's own folder.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { ConnectorView, PluginReview } from "../../lib/connectors_api";
import type { ConnectorProblem } from "../../lib/connector_review_api";
import { t } from "../../lib/i18n";
import { ErrorLine } from "../../kit/card";
import { useCommand } from "../../kit/command";
import type { ConnectorsSectionProps } from "./connectors_card";
import { unpinnedLauncher } from "./connector_launchers";

function statusOf(plugin: PluginReview): { kind: string; text: string } {
  if (plugin.approved) return { kind: "approved", text: t("connector_review.approved") };
  if (plugin.changed) return { kind: "changed", text: t("connector_review.changed") };
  return { kind: "pending", text: t("connector_review.not_approved") };
}

function Fact({ name, children }: { name: string; children: ComponentChildren }) {
  return (
    <>
      <dt>{name}</dt>
      <dd>{children}</dd>
    </>
  );
}

function Review({
  connector,
  plugin,
  onApprove,
}: {
  connector: ConnectorView;
  plugin: PluginReview;
  onApprove: () => void;
}) {
  const status = statusOf(plugin);
  const launcher = plugin.command ? unpinnedLauncher(plugin.command) : null;
  const missing = t("connector_review.not_given");
  return (
    <article class="connector-review-item" data-review={connector.id}>
      <header class="connector-review-head">
        <strong class="connector-review-name">{connector.name}</strong>
        <span class={`connector-review-status status-${status.kind}`}>{status.text}</span>
      </header>
      <dl class="connector-review-facts">
        <Fact name={t("connector_review.source")}>
          {plugin.source === "machine" ? t("connector_review.source_machine") : t("connector_review.source_user")}
        </Fact>
        <Fact name={t("connector_review.publisher")}>{plugin.publisher || missing}</Fact>
        <Fact name={t("connector_review.version")}>{plugin.version || missing}</Fact>
        {plugin.hosts.length > 0 && <Fact name={t("connector_review.hosts")}>{plugin.hosts.join(", ")}</Fact>}
        {plugin.command && (
          <Fact name={t("connector_review.command")}>
            <code class="connector-review-command">{plugin.command}</code>
          </Fact>
        )}
        <Fact name={t("connector_review.hash")}>
          <code class="connector-review-hash">{plugin.hash}</code>
        </Fact>
        <Fact name={t("connector_review.path")}>
          <code class="connector-review-path">{plugin.path}</code>
        </Fact>
        <Fact name={t("connector_review.guide")}>
          <span class="connector-review-guide">{plugin.guide}</span>
        </Fact>
      </dl>
      {plugin.command && (
        <p class="connector-review-warning" role="note">
          {t("connector_review.rights")}
        </p>
      )}
      {launcher && (
        <p class="connector-review-warning launcher" role="note">
          {t("connector_review.launcher", { program: launcher })}
        </p>
      )}
      {!plugin.approved && (
        <div class="connector-review-actions">
          <button type="button" class="button primary" name="approve" data-hash={plugin.hash} onClick={onApprove}>
            {t("connector_review.approve")}
          </button>
        </div>
      )}
    </article>
  );
}

export function ConnectorReviewSection({ commands, connectors, onList }: ConnectorsSectionProps) {
  const [problems, setProblems] = useState<ConnectorProblem[]>([]);
  const [note, setNote] = useState("");
  const { busy, error, fail, run } = useCommand();
  const loadProblems = () => commands.get_connector_problems().then(setProblems, fail);
  useEffect(() => {
    void loadProblems();
  }, []);

  const act = (work: () => Promise<string>) =>
    run(
      async () => {
        setNote("");
        setNote(await work());
      },
      { clear: true },
    );
  const rescan = () =>
    act(async () => {
      onList(await commands.rescan_connectors());
      setProblems(await commands.get_connector_problems());
      return t("connector_review.rescanned");
    });
  const openFolder = () =>
    act(async () => t("connector_review.folder_opened", { path: await commands.connectors_folder({ open: true }) }));
  const approve = (connector: ConnectorView, plugin: PluginReview) =>
    act(async () => {
      onList(await commands.approve_connector_plugin({ id: connector.id, hash: plugin.hash }));
      return t("connector_review.approved_note", { name: connector.name });
    });

  const loaded = connectors.filter((connector) => connector.plugin !== null);
  return (
    <section class="connector-review" aria-busy={busy || undefined}>
      <div class="connector-review-top">
        <h3>{t("connector_review.heading")}</h3>
        <span class="spacer" />
        <button type="button" class="button" name="open_folder" disabled={busy} onClick={() => void openFolder()}>
          {t("connector_review.open_folder")}
        </button>
        <button type="button" class="button" name="rescan" disabled={busy} onClick={() => void rescan()}>
          {t("connector_review.rescan")}
        </button>
      </div>
      <p class="connector-review-intro">{t("connector_review.intro")}</p>
      {note && (
        <p class="connector-note" role="status">
          {note}
        </p>
      )}
      <ErrorLine text={error} />
      {problems.length > 0 && (
        <div class="connector-problems" role="group" aria-label={t("connector_review.problems")}>
          <h4>{t("connector_review.problems")}</h4>
          <ul>
            {problems.map((problem, index) => (
              <li key={index} class="connector-problem">
                <code class="connector-problem-path">{problem.path}</code>
                <span class="connector-problem-error">{problem.error}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {loaded.length === 0 ? (
        <p class="connector-review-empty">{t("connector_review.none")}</p>
      ) : (
        <div class="connector-review-list">
          {loaded.map((connector) => (
            <Review
              key={connector.id}
              connector={connector}
              plugin={connector.plugin!}
              onApprove={() => void approve(connector, connector.plugin!)}
            />
          ))}
        </div>
      )}
    </section>
  );
}

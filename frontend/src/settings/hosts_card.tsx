// "Allowed domains": the web hosts the person has allowed, each with a button
// that forgets it.
import { useEffect, useState } from "preact/hooks";
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import { Card, ErrorLine, useBusy } from "../kit/card";
import { closeCard, showCard } from "../kit/host";

export function AllowedDomainsCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [hosts, setHosts] = useState<string[] | null>(null);
  const [error, setError] = useState("");
  const [busy, run] = useBusy();

  useEffect(() => {
    commands.get_settings().then(
      (view) => setHosts(view.allowed_hosts),
      (e) => setError(String(e)),
    );
  }, []);

  const revoke = (host: string) =>
    run(async () => {
      try {
        setHosts((await commands.revoke_host({ host })).allowed_hosts);
        setError("");
      } catch (e) {
        setError(String(e));
      }
    });

  return (
    <Card title={t("hosts.heading")} class="hosts-card" onClose={onClose} busy={busy}>
      {hosts && hosts.length === 0 && <p class="empty">{t("hosts.none")}</p>}
      {hosts && hosts.length > 0 && (
        <ul class="list">
          {hosts.map((host) => (
            <li key={host}>
              <span class="list-text">{host}</span>
              <button type="button" class="icon-button" aria-label={t("hosts.remove", { host })} onClick={() => revoke(host)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <ErrorLine text={error} />
    </Card>
  );
}

export function openAllowedDomainsCard(commands: Api): void {
  showCard(<AllowedDomainsCard commands={commands} onClose={closeCard} />);
}

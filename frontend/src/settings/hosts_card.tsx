// "Allowed domains": the web hosts the person has allowed, each with a button
// that forgets it.
import { useEffect, useState } from "preact/hooks";
import type { Api } from "../lib/api";
import { t } from "../lib/i18n";
import { Card, ErrorLine } from "../kit/card";
import { useCommand } from "../kit/command";
import { closeCard, showCard } from "../kit/host";

export function AllowedDomainsCard({ commands, onClose }: { commands: Api; onClose: () => void }) {
  const [hosts, setHosts] = useState<string[] | null>(null);
  const { busy, error, run, load } = useCommand();

  useEffect(() => load(commands.get_settings(), (view) => setHosts(view.allowed_hosts)), []);

  const revoke = (host: string) =>
    run(async () => setHosts((await commands.revoke_host({ host })).allowed_hosts), { clear: true });

  return (
    <Card title={t("hosts.heading")} class="hosts-card" onClose={onClose} busy={busy}>
      {hosts && hosts.length === 0 && <p class="empty">{t("hosts.none")}</p>}
      {hosts && hosts.length > 0 && (
        <ul class="list">
          {hosts.map((host) => (
            <li key={host}>
              <span class="list-text">{host}</span>
              <button
                type="button"
                class="icon-button"
                aria-label={t("hosts.remove", { host })}
                onClick={() => revoke(host)}
              >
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

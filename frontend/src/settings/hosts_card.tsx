// "Allowed domains": the web hosts the person has allowed, each with a button
// that forgets it.
import { useEffect, useState } from "preact/hooks";
import { closeCard, showCard } from "../cards/card_host";
import { t } from "../lib/i18n";
import type { Call, SettingsView } from "./views";

export function AllowedDomainsCard({ call, onClose }: { call: Call; onClose: () => void }) {
  const [hosts, setHosts] = useState<string[] | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    call("get_settings").then(
      (view) => setHosts((view as SettingsView).allowed_hosts),
      (e) => setError(String(e)),
    );
  }, []);

  const revoke = async (host: string) => {
    try {
      const view = (await call("revoke_host", { host })) as SettingsView;
      setHosts(view.allowed_hosts);
      setError("");
    } catch (e) {
      setError(String(e));
    }
  };

  return (
    <div class="card" role="dialog" aria-label={t("hosts.heading")}>
      <button class="card-close" aria-label={t("card.close")} onClick={onClose}>
        ×
      </button>
      <h2>{t("hosts.heading")}</h2>
      {hosts && hosts.length === 0 && <p>{t("hosts.none")}</p>}
      <ul>
        {(hosts ?? []).map((host) => (
          <li key={host}>
            {host}
            <button aria-label={t("hosts.remove", { host })} onClick={() => revoke(host)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      {error && (
        <p class="card-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function openAllowedDomainsCard(call: Call): void {
  showCard(<AllowedDomainsCard call={call} onClose={closeCard} />);
}

import { render } from "preact";
import { checkUpdateAtStart } from "../cards/update_card";
import { invoke, invokeRaw } from "../lib/bridge";
import { client, listen } from "../lib/commands";
import { installErrorReports } from "../lib/error_reports";
import { t } from "../lib/i18n";
import { openAccountCard } from "../settings/account_card";
import { openAllowedDomainsCard } from "../settings/hosts_card";
import { runTypedCommand } from "../settings/typed_commands";
import { refreshStatus } from "../settings/views";

declare global {
  interface Window {
    __doskelAutomation?: boolean;
    doskelInvoke?: (name: string, args: unknown) => Promise<unknown>;
    doskelCall?: (name: string, args: Record<string, unknown>) => Promise<unknown>;
    doskelCallBytes?: (name: string, bytes: BodyInit, headers: Record<string, string>) => Promise<unknown>;
    doskelListen?: (name: string) => unknown[];
  }
}

const call = (name: string, args: Record<string, unknown> = {}) => client.call(name, args);

function App() {
  return (
    <main>
      <nav>
        <details class="menu">
          <summary>{t("menu.view")}</summary>
          <button onClick={() => openAllowedDomainsCard(call)}>{t("menu.allowed_domains")}</button>
          <button onClick={() => openAccountCard(call)}>{t("menu.account")}</button>
        </details>
      </nav>
      <h1>{t("app.title")}</h1>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const input = (e.currentTarget as HTMLFormElement).elements.namedItem("line") as HTMLInputElement;
          if (runTypedCommand(input.value, call)) input.value = "";
        }}
      >
        <input name="line" autocomplete="off" placeholder={t("line.placeholder")} />
      </form>
    </main>
  );
}

function RestartMessage() {
  return <p role="alert">{t("session.restart")}</p>;
}

// Hooks for the end-to-end tests; the shell flags the page only when it is
// driven by WebKitWebDriver.
if (window.__doskelAutomation) {
  window.doskelInvoke = async (name, args) => {
    const answer = await invokeRaw(name, args);
    if (!answer.ok) throw answer.value;
    return answer.value;
  };
  window.doskelCall = (name, args) => client.call(name, args);
  window.doskelCallBytes = (name, bytes, headers) => client.callBytes(name, bytes, headers);
  window.doskelListen = (name) => {
    const heard: unknown[] = [];
    listen(name, (payload) => heard.push(payload));
    return heard;
  };
}

const root = document.getElementById("root")!;
invoke("get_session_token", {}).then(
  (token) => {
    client.setToken(String(token));
    installErrorReports((name, args) => client.callQuietly(name, args));
    render(<App />, root);
    // The page's language follows the settings from the start.
    refreshStatus(call).catch(() => undefined);
    void checkUpdateAtStart((name, args) => client.call(name, args), listen);
  },
  () => render(<RestartMessage />, root),
);

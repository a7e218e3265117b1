import { render } from "preact";
import { checkUpdateAtStart } from "../cards/update_card";
import { invoke, invokeRaw } from "../lib/bridge";
import { client, listen } from "../lib/commands";
import { installErrorReports } from "../lib/error_reports";
import { t } from "../lib/i18n";

declare global {
  interface Window {
    __doskelAutomation?: boolean;
    doskelInvoke?: (name: string, args: unknown) => Promise<unknown>;
    doskelCall?: (name: string, args: Record<string, unknown>) => Promise<unknown>;
    doskelCallBytes?: (name: string, bytes: BodyInit, headers: Record<string, string>) => Promise<unknown>;
    doskelListen?: (name: string) => unknown[];
  }
}

function App() {
  return <main>{t("app.title")}</main>;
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
    void checkUpdateAtStart((name, args) => client.call(name, args), listen);
  },
  () => render(<RestartMessage />, root),
);

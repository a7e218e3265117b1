// The main window's one command client, its typed commands and the event
// listener, for every view of the main page to import.
import { commandsOver } from "./api";
import { invoke, invokeBytes } from "./bridge";
import { listen } from "./events";
import { createClient } from "./client";
import { APP_REMOVING_COMMANDS, forgetGoneApps } from "./page_storage";

declare global {
  interface Window {
    // Automation only: the client's calls the back end refused, for the
    // end-to-end tests to read.
    doskelRefusedCalls?: { name: string; value: unknown }[];
  }
}

const automated = typeof window !== "undefined" && window.__doskelAutomation === true;
if (automated) window.doskelRefusedCalls = [];

const send = (name: string, args: Record<string, unknown>) =>
  automated
    ? invoke(name, args).catch((value: unknown) => {
        window.doskelRefusedCalls?.push({ name, value });
        throw value;
      })
    : invoke(name, args);

// Clears the storage spaces of the apps gone for good; a failure leaves
// them listed for the next time.
export const clearGoneAppSpaces = (): Promise<void> =>
  forgetGoneApps(window.localStorage, () => client.call("take_gone_apps")).catch(() => undefined);

export const client = createClient({
  invoke: (name, args) => {
    const answer = send(name, args);
    // A refused call may still have removed some apps.
    if (APP_REMOVING_COMMANDS.has(name)) void answer.finally(clearGoneAppSpaces).catch(() => undefined);
    return answer;
  },
  invokeBytes,
});
// Every call carries the session token and signs in again when needed.
export const commands = commandsOver((name, args) => client.call(name, args));
// The same calls without the sign-in retry, for the error reports.
export const quietCommands = commandsOver((name, args) => client.callQuietly(name, args));
export { listen };

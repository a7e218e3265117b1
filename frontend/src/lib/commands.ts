// The main window's one command client, its typed commands and the event
// listener, for every view of the main page to import.
import { commandsOver } from "./api";
import { invoke, invokeBytes } from "./bridge";
import { listen } from "./events";
import { createClient } from "./client";

declare global {
  interface Window {
    // Automation only: the client's calls the back end refused, for the
    // end-to-end tests to read.
    doskelRefusedCalls?: { name: string; value: unknown }[];
  }
}

const automated = typeof window !== "undefined" && window.__doskelAutomation === true;
if (automated) window.doskelRefusedCalls = [];

export const client = createClient({
  invoke: (name, args) =>
    automated
      ? invoke(name, args).catch((value: unknown) => {
          window.doskelRefusedCalls?.push({ name, value });
          throw value;
        })
      : invoke(name, args),
  invokeBytes,
});
// Every call carries the session token and signs in again when needed.
export const commands = commandsOver((name, args) => client.call(name, args));
// The same calls without the sign-in retry, for the error reports.
export const quietCommands = commandsOver((name, args) => client.callQuietly(name, args));
export { listen };

// The main window's one command client, its typed commands and the event
// listener, for every view of the main page to import.
import { commandsOver } from "./api";
import { invoke, invokeBytes, listen } from "./bridge";
import { createClient } from "./client";

export const client = createClient({ invoke, invokeBytes });
// Every call carries the session token and signs in again when needed.
export const commands = commandsOver((name, args) => client.call(name, args));
// The same calls without the sign-in retry, for the error reports.
export const quietCommands = commandsOver((name, args) => client.callQuietly(name, args));
export { listen };

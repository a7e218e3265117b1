// The main window's one command client and the event listener, for every
// view of the main page to import.
import { invoke, invokeBytes, listen } from "./bridge";
import { createClient } from "./client";

export const client = createClient({ invoke, invokeBytes });
export { listen };

// The commands that carry many apps or the whole library in and out,
// declared once with their argument and answer types; lib/api.ts takes them
// into the one command table.
import { command } from "./api_records";

// What a merge added, as the library (or the account server) counted it;
// passed on unchanged, so any key may be missing or new.
export type MergeReport = Record<string, unknown>;

export const LIBRARY_TRANSFER_COMMANDS = {
  export_apps_zip: command<{ ids: number[] }, string | null>(),
  export_all: command<Record<string, never>, string | null>(),
  import_all: command<{ progress?: string | null }, string | null>(),
  import_local_db: command<Record<string, never>, MergeReport | null>(),
};

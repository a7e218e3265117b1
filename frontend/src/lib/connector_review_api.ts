// The commands of the loaded connectors' review on the /connectors card,
// declared once with their argument and answer types; lib/api.ts takes them
// into the one command table. Approve sends the hash the person saw, so an
// edit on disk after the review is never approved unseen.
import { command } from "./api_records";
import type { ConnectorView } from "./connectors_api";

// What went wrong with one manifest in the last scan.
export type ConnectorProblem = { path: string; error: string };

export const CONNECTOR_REVIEW_COMMANDS = {
  rescan_connectors: command<Record<string, never>, ConnectorView[]>(),
  approve_connector_plugin: command<{ id: string; hash: string }, ConnectorView[]>(),
  get_connector_problems: command<Record<string, never>, ConnectorProblem[]>(),
  // The path of the person's own connector folder; created and shown in
  // the file viewer when `open`.
  connectors_folder: command<{ open: boolean }, string>(),
};

// The privacy log's commands, declared once with their argument and answer
// types; lib/api.ts takes them into the one command table.
import { command } from "./api_records";

export type PrivacyCounts = Record<string, number>;
export type PrivacyLogEntry = {
  id: number;
  at: number;
  task: number;
  kind: string;
  source: string;
  model: string;
  counts: PrivacyCounts;
  prompt?: string;
};
export type PrivacyLogList = { entries: PrivacyLogEntry[]; total: PrivacyCounts; keep_days: number; on: boolean };
export type PrivacyLogPart =
  | { text: string; kind?: undefined }
  | { text: string; kind: "withheld" }
  | { text: string; kind: string; placeholder: string; real: boolean };
export type PrivacyLogDetail = PrivacyLogEntry & { parts: PrivacyLogPart[] };

export const PRIVACY_LOG_COMMANDS = {
  privacy_log: command<Record<string, never>, PrivacyLogList>(),
  privacy_log_entry: command<{ id: number; reveal: boolean }, PrivacyLogDetail>(),
  privacy_log_search: command<{ query: string }, number[]>(),
  privacy_log_clear: command<Record<string, never>, null>(),
};

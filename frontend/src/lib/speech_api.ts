// The commands of the listening models and voices, declared once with their
// argument and answer types; lib/api.ts takes them into the one command table.
import { command } from "./api_records";

export type SpeechRow = {
  id: string;
  name: string;
  about: string;
  size: number;
  url: string;
  sha256: string;
  license: string;
  languages: string;
  installed: boolean;
  current: boolean;
  partial: number;
  added: boolean;
};
export type SpeechView = { models: SpeechRow[]; downloading: string[]; voices: SpeechRow[]; disk_used: number };
export type SpeechKindArg = "listen" | "speak";

export const SPEECH_COMMANDS = {
  speech_list: command<Record<string, never>, SpeechView>(),
  speech_use: command<{ id: string }, SpeechView>(),
  speech_delete: command<{ id: string }, SpeechView>(),
  speech_use_system_voices: command<Record<string, never>, SpeechView>(),
  speech_download: command<{ id: string }, SpeechView>(),
  speech_cancel: command<{ id: string }, null>(),
  speech_add_link: command<{ kind: SpeechKindArg; url: string }, [SpeechView, string]>(),
  speech_add_file: command<{ kind: SpeechKindArg }, [SpeechView, string] | null>(),
};

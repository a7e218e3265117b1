// The SoundFont commands, declared once with their argument and answer
// types; lib/api.ts takes them into the one command table.
import { command } from "./api_records";

export type SoundFontKind = "builtin" | "curated" | "added";

// One font of the list; the optional members are absent, never null.
export type SoundFontRow = {
  id: string;
  name: string;
  author: string;
  about: string;
  size: number;
  url?: string;
  sha256?: string;
  license: string;
  license_url?: string;
  homepage?: string;
  kind: SoundFontKind;
  downloaded: boolean;
  current: boolean;
};

export type SoundFontList = { fonts: SoundFontRow[]; downloading: string[] };

// Where a page loads the synthesiser and the font in use, with its credits.
export type CurrentSoundFont = {
  id: string;
  url: string;
  synth: string;
  worklet: string;
  name: string;
  author: string;
  license: string;
  license_url: string | null;
  homepage: string | null;
};

export const SOUNDFONT_COMMANDS = {
  soundfonts_list: command<Record<string, never>, SoundFontList>(),
  soundfont_use: command<{ id: string }, SoundFontList>(),
  soundfont_delete: command<{ id: string }, SoundFontList>(),
  soundfont_download: command<{ id: string }, SoundFontList>(),
  soundfont_cancel: command<{ id: string }, null>(),
  soundfont_add_file: command<Record<string, never>, SoundFontList | null>(),
  soundfont_add_url: command<{ url: string; name?: string | null }, [SoundFontList, string]>(),
  soundfont_current: command<Record<string, never>, CurrentSoundFont>(),
};

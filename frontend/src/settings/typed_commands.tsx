// The typed commands of the message box: each area's table of commands
// joined. Answers whether the line was one of them.
import type { Api } from "../lib/api";
import type { TypedAction, TypedActions } from "../lib/typed_command";
import type { Listen } from "../cards/support/update_card";
import { UPDATE_COMMANDS } from "../cards/support/update_card";
import { LAYOUT_COMMANDS } from "../cards/layouts/layout_commands";
import { PROMPT_COMMANDS } from "../cards/prompts/prompt_commands";
import { SOUNDFONT_COMMANDS } from "../cards/soundfonts/soundfonts_card";
import { CONNECTOR_COMMANDS } from "../cards/connectors/connectors_card";
import { LIBRARY_TRANSFER_COMMANDS } from "../cards/library/library_transfer";
import { STAGE_COMMANDS } from "../stage/stage_commands";
import { SETTINGS_COMMANDS } from "./settings_commands";
import { SEND_COMMANDS } from "../cards/inbox/send_cards";
import { PEOPLE_COMMANDS } from "../cards/inbox/app_people";
import { SPEECH_TYPED_COMMANDS } from "../cards/speech/speech_commands";
import { PUBLISH_COMMANDS } from "../cards/publish/publish_commands";

const TABLES: readonly TypedActions[] = [
  SETTINGS_COMMANDS,
  PROMPT_COMMANDS,
  LAYOUT_COMMANDS,
  UPDATE_COMMANDS,
  STAGE_COMMANDS,
  CONNECTOR_COMMANDS,
  LIBRARY_TRANSFER_COMMANDS,
  SEND_COMMANDS,
  PEOPLE_COMMANDS,
  SOUNDFONT_COMMANDS,
  SPEECH_TYPED_COMMANDS,
  PUBLISH_COMMANDS,
];

const ACTIONS = new Map<string, TypedAction>(TABLES.flatMap((table) => Object.entries(table)));

export function runTypedCommand(line: string, commands: Api, listen: Listen): boolean {
  const [word = "", ...words] = line.trim().split(/\s+/);
  const action = ACTIONS.get(word);
  if (!action) return false;
  const argument = line.trim().slice(word.length).trim();
  return action({ words, arg: words.join(" ").toLowerCase(), argument, commands, listen }) !== false;
}

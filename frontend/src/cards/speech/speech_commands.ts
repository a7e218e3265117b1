// The "/speech" typed command: the Speech card.
import type { TypedActions } from "../../lib/typed_command";
import { openSpeechCard } from "./speech_card";

export const SPEECH_TYPED_COMMANDS: TypedActions = {
  "/speech": ({ commands }) => void openSpeechCard(commands),
};

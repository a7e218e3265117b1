// The typed commands of the model's prompts and tools: "/prompt-select-system",
// "/prompt-test" and "/model-tools".
import type { TypedActions } from "../../lib/typed_command";
import { openModelToolsCard } from "./model_tools_card";
import { openPromptLibraryCard } from "./prompt_library_card";
import { openPromptTestCard } from "./prompt_test_card";

export const PROMPT_COMMANDS: TypedActions = {
  "/prompt-select-system": ({ commands }) => openPromptLibraryCard(commands),
  "/prompt-test": ({ commands }) => openPromptTestCard(commands),
  "/model-tools": ({ commands }) => openModelToolsCard(commands),
};

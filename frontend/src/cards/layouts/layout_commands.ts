// The "/layout" typed command: the Layouts card, or one of its verbs at once.
import type { Api } from "../../lib/api";
import type { TypedActions } from "../../lib/typed_command";
import { deleteLayout, exportLayout, importLayout, offerUndo, openLayout, saveCurrentLayout } from "./layout_actions";
import { openLayoutsCard } from "./layouts_card";

// "/layout [verb] [name]": the verb in any case, the name the rest of the
// line; a first word that is no verb names the layout to open.
function runLayoutCommand(argument: string, commands: Api): void {
  const [verb = ""] = argument.split(/\s/, 1);
  const name = argument.slice(verb.length).trim();
  const orCard = (work: () => Promise<unknown>) => void (name ? work() : openLayoutsCard(commands));
  switch (verb.toLowerCase()) {
    case "":
      void openLayoutsCard(commands);
      return;
    case "save":
      void saveCurrentLayout(commands, name || undefined);
      return;
    case "open":
      orCard(() => openLayout(commands, { name }));
      return;
    case "export":
      orCard(() => exportLayout(commands, name));
      return;
    case "import":
      void importLayout(commands);
      return;
    case "delete":
    case "remove":
      orCard(async () => {
        const pending = await deleteLayout(commands, name);
        if (pending) offerUndo(commands, pending);
      });
      return;
    default:
      void openLayout(commands, { name: argument });
  }
}

export const LAYOUT_COMMANDS: TypedActions = {
  "/layout": ({ argument, commands }) => runLayoutCommand(argument, commands),
};

// The back end's lists of tool and operation names, asked for once per
// window: they are fixed while the program runs. A failed load is asked for
// again by the next caller.
import type { Api, ToolLists } from "./api";

let loaded: Promise<ToolLists> | null = null;

export function toolLists(commands: Pick<Api, "tool_lists">): Promise<ToolLists> {
  if (!loaded)
    loaded = commands.tool_lists().catch((error: unknown) => {
      loaded = null;
      throw error;
    });
  return loaded;
}

// The commands of shared page data, declared once with their argument and
// answer types; lib/api.ts takes them into the one command table.
import { command } from "./api_records";
import type { SharedPlace } from "../data/shared_answer";

type PageCall = { method: string; args: Record<string, unknown> };

export const SHARING_COMMANDS = {
  // Where a page's shared data lives: the app on a task's screen, or an app by its id.
  shared_call: command<{ task: number } & PageCall, SharedPlace>(),
  shared_call_app: command<{ appId: number } & PageCall, SharedPlace>(),
};

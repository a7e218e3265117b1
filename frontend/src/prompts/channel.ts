// The prompts panel talks to the main page directly: both are pages of the
// front end's own origin, so a broadcast channel carries "prompts://use"
// without a round trip through the back end.
export const PROMPTS_CHANNEL = "doskel-prompts";
export const USE_EVENT = "prompts://use";

export type PromptsMessage = { event: typeof USE_EVENT; payload: string };

export function isUseMessage(data: unknown): data is PromptsMessage {
  if (typeof data !== "object" || data === null) return false;
  const message = data as Record<string, unknown>;
  return message.event === USE_EVENT && typeof message.payload === "string";
}

// Whether Send to… may share the app's data too, and with which rules.
import type { Api } from "../../lib/api";
import { ownerPub } from "../../data/module";

export type Shareable = { uid: string; collections: Record<string, unknown> };
export const NOBODY = "Nobody with that address uses Doskel sharing on this server yet.";

// The app on screen when its data may be shared too: it keeps shared data,
// and its space is none yet or the account's own.
export async function shareableApp(
  commands: Pick<Api, "gun_current_app">,
  task: number,
  ownPub: () => Promise<string> = ownerPub,
): Promise<Shareable | null> {
  try {
    const info = await commands.gun_current_app({ task });
    if (!info.uid || !info.shared || !("collections" in info.shared)) return null;
    if (info.space !== null && !info.space.startsWith(`${await ownPub()}/`)) return null;
    return { uid: info.uid, collections: info.shared.collections };
  } catch {
    return null;
  }
}

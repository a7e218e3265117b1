// The last status view the back end answered. Cards draw from it, and a
// control whose command fails goes back to its values.
import type { Api, StatusView } from "../lib/api";

type Listener = () => void;
const listeners = new Set<Listener>();
let status: StatusView | null = null;

export function currentStatus(): StatusView | null {
  return status;
}

export function applyStatus(view: StatusView): StatusView {
  status = view;
  document.documentElement.lang = status.language || "en";
  for (const listener of [...listeners]) listener();
  return status;
}

export function onStatus(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export async function refreshStatus(commands: Api): Promise<StatusView> {
  return applyStatus(await commands.get_status());
}

// A number from a field, rounded and held to its range.
export function held(value: number, low: number, high: number): number {
  if (!Number.isFinite(value)) return low;
  return Math.min(high, Math.max(low, Math.round(value)));
}

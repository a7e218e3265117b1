// The last status view the back end answered. Cards draw from it, and a
// control whose command fails goes back to its values.
import type { Api, StatusView } from "./api";
import { setLocale } from "./i18n";

type Listener = () => void;
const listeners = new Set<Listener>();
let status: StatusView | null = null;

export function currentStatus(): StatusView | null {
  return status;
}

// The language the page is drawn in, as the last status view tells it.
export function interfaceLanguage(view: StatusView | null = status): string {
  return view?.interface_language || view?.language || "en";
}

let languageApplied: Promise<void> = Promise.resolve();

// Settles once the page is drawn in the language of the last status view.
export function languageReady(): Promise<void> {
  return languageApplied;
}

export function applyStatus(view: StatusView): StatusView {
  status = view;
  languageApplied = setLocale(interfaceLanguage(view));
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

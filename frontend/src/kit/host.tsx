// Where the kit's layers live on the page: one card at a time over the main
// window, the dialogs above it, and the toast for short results.
import { render, type VNode } from "preact";
import { Localized } from "./localized";

export function host(id: string): HTMLElement {
  let element = document.getElementById(id);
  if (!element) {
    element = document.createElement("div");
    element.id = id;
    document.body.appendChild(element);
  }
  return element;
}

// Shows a card, replacing the one shown (if any).
export function showCard(card: VNode): void {
  const element = host("card-host");
  // A card that replaces another is a new card: its focus starts afresh.
  render(null, element);
  render(<Localized>{card}</Localized>, element);
}

export function closeCard(): void {
  render(null, host("card-host"));
}

let toastTimer: ReturnType<typeof setTimeout> | undefined;

// A short result that goes away by itself after a few seconds. A new toast
// replaces the one shown.
export function toast(text: string, { error = false }: { error?: boolean } = {}): void {
  const element = host("toast-host");
  clearTimeout(toastTimer);
  render(null, element);
  render(
    <div class={error ? "toast toast-error" : "toast"} role={error ? "alert" : "status"}>
      {text}
    </div>,
    element,
  );
  toastTimer = setTimeout(() => render(null, element), 4000);
}

// One card at a time over the main window, and short notices under it.
import { render, type ComponentChild } from "preact";

function host(id: string): HTMLElement {
  let element = document.getElementById(id);
  if (!element) {
    element = document.createElement("div");
    element.id = id;
    document.body.appendChild(element);
  }
  return element;
}

export function showCard(card: ComponentChild): void {
  render(card, host("card-host"));
}

export function closeCard(): void {
  render(null, host("card-host"));
}

// A notice that goes away by itself after a few seconds.
export function showNotice(text: string): void {
  const element = host("notice-host");
  render(<div role="status">{text}</div>, element);
  setTimeout(() => {
    if (element.textContent === text) render(null, element);
  }, 4000);
}

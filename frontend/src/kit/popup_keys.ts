// The keys of a small pop-up menu beside a button: the arrows move the focus
// through its items (round at the ends), Home and End to the first and last.
// Answers whether the key was one of those.
export function movePopupFocus(event: KeyboardEvent, popup: HTMLElement): boolean {
  const items = [...popup.querySelectorAll<HTMLElement>('[role^="menuitem"]:not(:disabled)')];
  if (items.length === 0) return false;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const to =
    event.key === "ArrowDown"
      ? (at + 1) % items.length
      : event.key === "ArrowUp"
        ? (at - 1 + items.length) % items.length
        : event.key === "Home"
          ? 0
          : event.key === "End"
            ? items.length - 1
            : -1;
  if (to < 0) return false;
  event.preventDefault();
  items[to].focus();
  return true;
}

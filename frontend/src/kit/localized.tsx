// Draws its child afresh whenever the interface language changes, keeping
// the child's state: every root the page renders into sits under one, so a
// change of language reaches every open card, the menus and the status line
// at once.
import { cloneElement, type VNode } from "preact";
import { useEffect, useState } from "preact/hooks";
import { onLocale } from "../lib/i18n";

export function Localized({ children }: { children: VNode }) {
  const [, redraw] = useState(0);
  useEffect(() => onLocale(() => redraw((n) => n + 1)), []);
  // A copy of the child, since Preact skips a child it has drawn before.
  return cloneElement(children);
}

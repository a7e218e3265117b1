// The back end answers in English whatever the interface language. The texts
// of it that the front end has keys for are shown in the person's language;
// any other text is shown as it came.
import { translateKnown } from "./i18n";

const KNOWN = [
  // The busy answer of a request sent while one runs.
  "ptest.busy",
  // The layout commands' refusals.
  "layout.need_two",
  "layout.need_two_short",
  "layout.not_layout_file",
] as const;

export function backendText(failure: unknown): string {
  return translateKnown(String(failure), KNOWN);
}

// A model tool named in words for the person; the identifier the model
// uses goes second, beside it. A tool without words of its own keeps its
// identifier.
import { t } from "./i18n";

export function toolWords(name: string): string {
  const key = `tool.${name}`;
  const words = t(key);
  return words === key ? name : words;
}

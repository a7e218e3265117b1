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
  // The refusals of the app's details and code.
  "appdetails.nothing_on_screen",
  "appdetails.error_empty_name",
  "appdetails.error_same_name",
  "appdetails.error_gone",
  "appdetails.error_no_name",
  "appsource.error_empty_code",
  "appsource.error_completed",
  // A dropped zip refused whole.
  "files.zip_too_deep",
  "files.zip_too_many_folders",
  "files.zip_shared_data",
] as const;

export function backendText(failure: unknown): string {
  return translateKnown(String(failure), KNOWN);
}

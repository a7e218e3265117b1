// The back end answers in English whatever the interface language. The texts
// of it that the front end has keys for are shown in the person's language;
// any other text is shown as it came.
import { t, translateKnown } from "./i18n";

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
  // The turn's refusals, notes and activity lines.
  "backend.no_provider",
  "backend.model_busy",
  "backend.opened_library",
  "backend.version_current",
  "delete.promoted",
  "backend.restored",
  "backend.building",
  "backend.arranging",
  "backend.working",
  // The titles of the operations an approval card asks about.
  "backend.op.ask_model",
  "backend.op.web_request",
  "backend.op.open_page",
  "backend.op.read_file",
  "backend.op.write_file",
  "backend.op.delete_file",
  "backend.op.list_folder",
  "backend.op.run_command",
  "backend.op.shared_folder",
  "backend.op.give_tool",
  "backend.op.list_connectors",
] as const;

// A model list the provider refused: "<status> <the provider's words>"
// after the back end's own prefix.
const LISTING = /^Could not list models: (?:([45]\d\d) )?(.*)$/s;

function listingText(status: string | undefined, said: string): string {
  switch (status) {
    case "401":
      return t("model.list_key_refused");
    case "403":
      return t("model.list_access_refused");
    case "429":
      return t("answer.rate_limited");
    default:
      if (status?.startsWith("5")) return t("answer.provider_failed", { status });
      return t("model.list_failed", { text: status ? `${status} ${said}` : said });
  }
}

export function backendText(failure: unknown): string {
  const text = String(failure);
  const listing = LISTING.exec(text);
  if (listing) return listingText(listing[1], listing[2].trim());
  return translateKnown(text, KNOWN);
}

// The back end answers in English whatever the interface language. The texts
// of it that the front end has keys for are shown in the person's language;
// any other text is shown as it came.
import { t, translateKnown } from "./i18n";

const KNOWN = [
  // The data host's answers that the sharing cards show.
  "datahost.server_unreachable",
  "datahost.no_shared_server",
  "datahost.account_changed",
  "datahost.server_silent",
  "datahost.unavailable",
  "datahost.owner_publishes",
  "datahost.owner_shares",
  "datahost.owner_only",
  "datahost.not_member",
  "datahost.no_rules",
  // The account's and the billing commands' refusals.
  "account.picture_too_large",
  "account.picture_unreadable",
  "account.picture_wrong_type",
  "account.picture_needs_account",
  "account.no_pictures_yet",
  "account.needs_server",
  "account.buy_in_store",
  "account.no_billing_page",
  "account.not_a_web_page",
  // The own clarifier's refusals.
  "clarifier.fill_in",
  "clarifier.web_address",
  "clarifier.address_changed",
  "clarifier.enter_key",
  "clarifier.could_not_connect",
  // The busy answer of a request sent while one runs.
  "ptest.busy",
  // The refusals of groups, the inbox and the opening of links.
  "groups.needs_server",
  "groups.not_a_group",
  "inbox.needs_server",
  "inbox.gone",
  "share.not_web",
  "share.only_web",
  "share.not_email",
  "share.only_email",
  // The public gallery's refusals.
  "gallery.no_longer_public",
  "gallery.no_public_apps",
  "gallery.admin_only",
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
  // The SoundFont the program carries, which stays.
  "sf.err_builtin",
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
  "backend.op.find_database",
  "backend.op.create_database",
  "backend.op.create_presentation",
  "backend.op.stored_files",
  "backend.op.open_stored_file",
  "backend.op.export_stored_file",
  "backend.op.delete_stored_file",
  "backend.op.download_speech_model",
  "backend.op.use_midi",
  "backend.op.use_midi_sysex",
  "backend.op.read_invites",
  "backend.op.make_invites",
  "backend.op.withdraw_invite_batch",
  "backend.op.withdraw_invite",
  "backend.op.read_database",
  "backend.op.change_database",
  "backend.op.send_email",
  "backend.op.read_app_library",
  "backend.op.read_app",
  "backend.op.read_app_history",
  "backend.op.open_app",
  "backend.op.change_app",
  "backend.op.add_app",
  "backend.op.read_email",
  "backend.op.search_email",
  "backend.op.read_one_email",
  "backend.op.email_flags",
  // What the turn is doing, under the answer while it works.
  "backend.act.reading_window",
  "backend.act.printing",
  "backend.act.picture",
  "backend.act.theme",
  "backend.act.writing_design",
  "backend.act.reading_design",
  "backend.act.sources",
  "backend.act.reference_app",
  "backend.act.tool",
  "backend.act.adding_app",
  "backend.act.history",
  "backend.act.reading_app",
  "backend.act.your_apps",
  "backend.act.opening_app",
  "backend.act.restoring",
  "backend.act.saving",
  "backend.act.checking_email",
  "backend.act.updating_email",
  "backend.act.reading_email",
  "backend.act.searching_email",
  "backend.act.sending_email",
  "backend.act.changing_database",
  "backend.act.querying_database",
  "backend.act.database_structure",
  "backend.act.thinking",
  "backend.act.checking_saved_apps",
  "backend.act.pick_meant",
  "backend.act.pick_or_create",
  "backend.act.choose_tools",
  "backend.act.choose_prompt",
  // The busy answers that name a wait, a saved app opened beside the app,
  // and a screen still being changed.
  "backend.model_busy_seconds",
  "backend.model_busy_second",
  "backend.opened_in_window",
  "backend.screen_busy",
  // Pictures of a page to publish that could not be loaded.
  "publish.picture_gone",
  "publish.picture_no_data",
  "publish.picture_not_public",
  "publish.picture_not_carried",
  "publish.picture_too_large",
  "publish.picture_web_answered",
  "publish.picture_redirects",
  // Publishing a page: signed out, and the pictures and the page over their
  // limits.
  "publish.sign_in",
  "publish.site_too_many",
  "publish.inline_too_many",
  "publish.pictures_too_heavy",
  "publish.picture_over_limit",
  "publish.picture_wrong_type",
  "publish.picture_damaged",
  "publish.picture_not_inline",
  "publish.page_too_large",
  "publish.too_large_thumb",
  "publish.not_a_picture",
  // The /connectors card: a connector test's answers, then the refusals of
  // its settings and commands. A key with a "{text}" slot holds another
  // back-end text (an error under a test's heading), itself translated when
  // known; a specific text comes before a wider one that also matches it.
  "backend.conn.email_connected",
  "backend.conn.email_reading",
  "backend.conn.email_sending",
  "backend.conn.smtp_other_mode",
  "backend.conn.smtp_check",
  "backend.conn.connected",
  "backend.conn.sqlite_opened",
  "backend.conn.app_library",
  "backend.conn.no_test",
  "backend.conn.mcp_started",
  "backend.conn.save_first",
  "backend.conn.fill_in",
  "backend.conn.unknown",
  "backend.conn.set_up_first",
  "backend.conn.unreadable",
  "backend.conn.settings_unreadable",
  "backend.conn.email_address",
  "backend.conn.host_only",
  "backend.conn.no_encryption",
  "backend.conn.port_range",
  "backend.conn.sqlserver_port",
  "backend.conn.must_number",
  "backend.conn.must_on_off",
  "backend.conn.choose_one",
  "backend.conn.no_sqlite_files",
  "backend.conn.sqlite_missing",
  "backend.conn.sqlserver_no_connection",
  "backend.conn.sqlserver_auth",
  "backend.conn.sqlserver_encryption",
  "backend.conn.sqlserver_user",
  "backend.conn.sqlserver_two",
  "backend.conn.sqlserver_windows",
  "backend.conn.sqlserver_list",
  "backend.conn.sqlserver_passwords_object",
  "backend.conn.sqlserver_password_text",
  "backend.conn.sqlserver_passwords_elsewhere",
  "backend.conn.address_incomplete",
  "backend.conn.address_credentials",
  "backend.conn.address_no_host",
  // The refusals of the library's, the files' and the settings' commands.
  "backend.cmd.library_not_open",
  "backend.cmd.library_not_available",
  "backend.cmd.screenshot",
  "backend.cmd.nothing_to_restore",
  "backend.cmd.version_gone",
  "backend.cmd.file_gone",
  "backend.cmd.file_data_missing",
  "backend.cmd.drop_missing",
  "backend.cmd.no_page_export",
  "backend.cmd.enter_keyword",
  "backend.cmd.pick_html",
  "backend.cmd.could_not_save",
  "backend.cmd.could_not_export",
  "backend.cmd.could_not_import",
  "backend.cmd.folder_exists",
  "backend.cmd.folder_name",
  "backend.cmd.not_a_folder",
  "backend.cmd.custom_needs_url",
  "backend.cmd.enter_base_url",
  "backend.cmd.key_https",
  "backend.cmd.needs_key",
  "backend.cmd.no_keychain",
  "backend.cmd.vault_no_key",
  // The account server's and the sign-in's refusals; a "{text}" or
  // "{error}" slot keeps the server's or the transport's own words.
  "backend.srv.unreachable",
  "backend.srv.signed_out",
  "backend.srv.answered",
  "backend.srv.not_ours",
  "backend.srv.protocol",
  "backend.srv.no_reset",
  "backend.srv.invites_admin",
  "backend.srv.invites_old",
  "backend.srv.not_found",
  "backend.srv.no_signin",
  "backend.srv.local_signin",
  "backend.srv.local_data",
  "backend.srv.no_library",
  // The connectors' refusals that reach the person beyond the card: one of
  // several SQL Server connections, the mail's and the tables' limits.
  "backend.conn.connection_problem",
  "backend.conn.sqlserver_fill",
  "backend.conn.max_recipients",
  "backend.conn.excel_too_large",
  "backend.conn.csv_too_large",
  // The other commands' refusals, shown on a card's error line or a toast.
  "backend.cmd.icon_not_picture",
  "backend.cmd.choose_place",
  "backend.cmd.export_windows",
  "backend.cmd.no_purchases",
  "backend.cmd.link_csv_excel",
  "backend.cmd.source_unknown",
  "backend.cmd.not_in_files",
  "backend.cmd.name_copy",
  "backend.cmd.design_gone",
  "backend.cmd.design_builtin",
  "backend.cmd.design_not_public",
  "backend.cmd.design_needs_server",
  "backend.cmd.design_none",
  "backend.cmd.restart_no_file",
  "backend.cmd.no_printing",
  "backend.cmd.no_file_dialog",
  "backend.cmd.heic_only",
  "backend.cmd.drop_no_name",
  "backend.cmd.midi_failed",
  "backend.cmd.provider_name",
  "backend.cmd.unknown_provider",
  "backend.cmd.no_model_login",
  "backend.cmd.admin_model",
  "backend.cmd.server_model",
  "backend.cmd.model_login_first",
  "backend.cmd.effort_values",
  "backend.cmd.keychain_store",
  "backend.cmd.keychain_missing",
  "backend.cmd.no_prompt",
  "backend.cmd.no_block",
  "backend.cmd.write_request",
  "backend.cmd.privacy_unmasked",
  "backend.cmd.unknown_sample",
  "backend.cmd.no_theme",
  "backend.cmd.theme_needs_server",
  "backend.cmd.short_password",
  "backend.cmd.no_split",
  "backend.cmd.task_working",
  "backend.cmd.window_empty",
  "backend.cmd.window_gone",
  "backend.cmd.app_gone",
  "backend.cmd.split_sizes",
  "backend.cmd.path_not_address",
  "backend.cmd.no_plugin_folder",
  "backend.cmd.could_not_create",
  "backend.cmd.pick_app",
  "backend.cmd.apps_gone",
  "backend.cmd.not_a_file",
  "backend.cmd.not_zip",
  "backend.cmd.zip_no_apps",
  "backend.cmd.could_not_open",
  "backend.cmd.file_too_large",
  "backend.cmd.file_empty",
  "backend.cmd.could_not_read",
  // Any plug-in's name before " answered.": kept last, as it matches the
  // most.
  "backend.conn.answered",
] as const;

// The labels of an approval card's button that allows for the session; the
// wider "Allow {host} this session" last.
const SESSION_LABELS = [
  "backend.sess.all_reads",
  "backend.sess.this_app",
  "backend.sess.file_writes",
  "backend.sess.exact_command",
  "backend.sess.file_deletes",
  "backend.sess.imports",
  "backend.sess.file_opens",
  "backend.sess.reading",
  "backend.sess.changes",
  "backend.sess.always_host",
  "backend.sess.host",
] as const;

// What an approval card says the app library's operations do.
const LIBRARY_CALLS = [
  "backend.lib.read_html",
  "backend.lib.look_through",
  "backend.lib.read_history",
  "backend.lib.show_in_window",
  "backend.lib.show",
  "backend.lib.save_version",
  "backend.lib.add_app",
  "backend.lib.bring_back",
  "backend.lib.use",
] as const;

// The other operations' details that are the back end's own words whole; a
// tool, path, name, reason or code in them as it came.
const OPERATION_DETAILS = [
  "backend.detail.grant",
  "backend.detail.grant_reason",
  "backend.detail.import_copy",
  "backend.detail.batch_stops",
  "backend.detail.code_stops",
  "backend.detail.invites",
  "backend.detail.invites_plain",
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

// A slot's value: another back-end text, one SQL Server connection's
// problem (worded in lower case without a full stop), an app of the library
// ("app #3"), or a value as it came.
function inner(name: string, value: string): string {
  if (name === "text") return lineText(value);
  if (name === "problem") {
    const sentence = value.charAt(0).toUpperCase() + value.slice(1) + ".";
    const shown = lineText(sentence);
    return shown === sentence ? value : shown.replace(/[.。]$/, "");
  }
  if (name === "app") return translateKnown(value, ["backend.lib.app"]);
  if (name === "host") return translateKnown(value, ["backend.sess.this_host"]);
  if (name === "name") return translateKnown(value, ["backend.sess.this_connector"]);
  if (name === "codes") return translateKnown(value, ["backend.detail.codes_one", "backend.detail.codes_many"]);
  if (name === "batch")
    return translateKnown(value, [
      "backend.detail.batch_named_for",
      "backend.detail.batch_for",
      "backend.detail.batch_named",
    ]);
  return value;
}

function lineText(line: string): string {
  const known = translateKnown(line, KNOWN, inner);
  if (known !== line) return known;
  // One connection's line of a test of several: "<name>: <answer>".
  const at = line.indexOf(": ");
  if (at < 0) return line;
  const answer = line.slice(at + 2);
  const shown = translateKnown(answer, KNOWN, inner);
  return shown === answer ? line : line.slice(0, at + 2) + shown;
}

// A text of several lines (a test of a connector's several parts or
// connections) is shown line by line.
export function backendText(failure: unknown): string {
  const text = String(failure);
  const listing = LISTING.exec(text);
  if (listing) return listingText(listing[1], listing[2].trim());
  return text.split("\n").map(lineText).join("\n");
}

// An approval card's detail: the app library's description of an operation
// in the interface language, with a change note after it as written; any
// other detail (a command, a path, an address) exactly as it came.
export function approvalDetail(detail: string): string {
  const whole = translateKnown(detail, OPERATION_DETAILS, inner);
  if (whole !== detail) return whole;
  const at = detail.indexOf("\n\n");
  const head = at < 0 ? detail : detail.slice(0, at);
  const shown = translateKnown(head, LIBRARY_CALLS, inner);
  return shown === head ? detail : shown + (at < 0 ? "" : detail.slice(at));
}

// The label of an approval card's button that allows for the session; a
// host or a connector's name in it as it came.
export const sessionLabel = (label: string): string => translateKnown(label, SESSION_LABELS, inner);

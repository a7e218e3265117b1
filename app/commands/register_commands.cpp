/*
 * Fills one dispatcher with the application's commands by calling the registration function of
 * each group in turn. The hooks arrive by value and are shared out along the way: a hook that
 * several groups use is copied, and one that is moved must not be read by a later call. Groups
 * that get no hook run on the defaults of their own registration function. The application state
 * is not registered here, so whoever calls this has to see to that before a command runs.
 */
#include "app/commands/register_commands.hpp"

#include "app/library/app_files/app_archive_export.hpp"
#include "app/commands/app_files/app_file_commands.hpp"
#include "app/commands/chat/chat_ask_commands.hpp"
#include "app/commands/chat_commands.hpp"
#include "app/commands/connectors/review_commands.hpp"
#include "app/commands/coach_commands.hpp"
#include "app/commands/debug_commands.hpp"
#include "app/commands/design_system_commands.hpp"
#include "app/commands/desktop_commands.hpp"
#include "app/commands/dialog_commands.hpp"
#include "app/commands/folders/folder_commands.hpp"
#include "app/commands/file_intake/intake_commands.hpp"
#include "app/commands/layout_commands.hpp"
#include "app/commands/midi_commands.hpp"
#include "app/commands/library/history_commands.hpp"
#include "app/commands/library/library_commands.hpp"
#include "app/commands/library/library_transfer_commands.hpp"
#include "app/commands/library/trash_commands.hpp"
#include "app/commands/library/app_details_commands.hpp"
#include "app/commands/library/app_model_commands.hpp"
#include "app/commands/model_commands.hpp"
#include "app/commands/prompt_commands.hpp"
#include "app/commands/report_commands.hpp"
#include "app/commands/samples/sample_commands.hpp"
#include "app/commands/session_commands.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/signin_commands.hpp"
#include "app/commands/inbox_commands.hpp"
#include "app/commands/publishing_commands.hpp"
#include "app/commands/group_commands.hpp"
#include "app/commands/gallery_commands.hpp"
#include "app/commands/account_commands.hpp"
#include "app/commands/billing_commands.hpp"
#include "app/commands/theme_commands.hpp"
#include "app/commands/tool_list_commands.hpp"
#include "app/commands/turn_commands.hpp"
#include "app/commands/update_commands.hpp"
#include "app/commands/privacy_log_commands.hpp"
#include "app/commands/vault_commands.hpp"
#include "app/commands/versions/version_commands.hpp"
#include "app/commands/vfiles/vfile_commands.hpp"
#include "app/commands/window_commands.hpp"
#include "app/commands/database_commands.hpp"
#include "app/commands/snapshot_commands.hpp"
#include "app/commands/soundfont_commands.hpp"
#include "app/commands/speech_commands.hpp"
#include "app/commands/library/library_open_commands.hpp"
#include "app/commands/export_pdf_commands.hpp"
#include "app/commands/widget_call_commands.hpp"
#include "app/commands/app_shortcut_commands.hpp"
#include "app/commands/connectors/connector_commands.hpp"
#include "core/connectors/connector_list.hpp"
#include "app/commands/file_intake/archive_intake_commands.hpp"
#include "app/library/app_files/app_archive_import.hpp"

namespace doskel::app {

void register_commands(Dispatcher& dispatcher, CommandHooks hooks) {
  // This is the overload without a state; the other one would register the state with the
  // dispatcher as well.
  register_session_commands(dispatcher);
  register_debug_commands(dispatcher);
  // Called without hooks, so feedback uses the server address found through the state and an empty
  // session token.
  register_report_commands(dispatcher);
  // Nothing further down reads hooks.update, so it can be moved.
  register_update_commands(dispatcher, std::move(hooks.update));
  register_settings_commands(dispatcher);
  register_model_commands(dispatcher);
  register_signin_commands(dispatcher);
  register_inbox_commands(dispatcher);
  register_group_commands(dispatcher);
  register_publishing_commands(dispatcher);
  // Copied, not moved, here and in the calls below, because many groups take the same dialogs. A
  // new call that needs them can therefore go anywhere in this list.
  register_gallery_commands(dispatcher, hooks.dialogs);
  // Naming the member leaves any other hook of the account commands at its default.
  register_account_commands(dispatcher, AccountCommandHooks{.dialogs = hooks.dialogs});
  register_billing_commands(dispatcher);
  register_vault_commands(dispatcher);
  // send_message is registered by whoever supplies the turn task.
  register_turn_commands(dispatcher);
  register_chat_commands(dispatcher);
  // Has to stay above the next call, which moves hooks.privacy away; in the opposite order this
  // group would receive a moved-from value.
  register_app_model_commands(dispatcher, hooks.privacy);
  register_chat_ask_commands(dispatcher, std::move(hooks.privacy));
  // The services carry a pointer to the built-in connector list, not a copy, so that list has to
  // live as long as the command can be called.
  register_widget_call_command(dispatcher,
                               WidgetCallServices{.connectors = &core::connectors::builtin_connectors()});
  register_design_system_commands(dispatcher);
  register_theme_commands(dispatcher);
  register_coach_commands(dispatcher);
  register_prompt_commands(dispatcher);
  register_tool_list_commands(dispatcher);
  register_window_commands(dispatcher);
  register_layout_commands(dispatcher, hooks.dialogs);
  register_dialog_commands(dispatcher, hooks.dialogs);
  register_snapshot_commands(dispatcher);
  // Filled by position, dialogs first. self_contained is copied because the PDF export below needs
  // it too.
  register_app_file_commands(dispatcher, AppFileServices{hooks.dialogs, hooks.self_contained});
  // The single use of hooks.desktop, hence the move.
  register_desktop_commands(dispatcher, std::move(hooks.desktop));
  register_app_shortcut_command(dispatcher);
  register_library_open_commands(dispatcher);
  register_library_commands(dispatcher);
  register_app_details_commands(dispatcher);
  register_sample_commands(dispatcher);
  register_version_commands(dispatcher);
  register_trash_commands(dispatcher);
  register_history_commands(dispatcher);
  // Takes the same page conversion as the app file commands, so both kinds of export treat a page
  // alike. An unset function is passed on as it is and has to be handled by the command.
  register_export_pdf_command(dispatcher, hooks.self_contained);
  register_folder_commands(dispatcher);
  register_intake_commands(dispatcher, hooks.dialogs);
  register_vfile_commands(dispatcher, hooks.dialogs);
  // The function that builds a database from a file is passed in, so the command depends on its
  // signature and not on where it is defined.
  register_database_commands(dispatcher, tools::create_database_from_file);
  register_privacy_log_commands(dispatcher);
  register_connector_commands(dispatcher);
  register_archive_intake_commands(dispatcher, hooks.dialogs);
  // Import and export of app archives are registered from the library code instead of a command
  // file, but share the dialogs with the other groups.
  register_app_archive_import(dispatcher, hooks.dialogs);
  register_app_archive_export_command(dispatcher, hooks.dialogs);
  // The second service is given as nullopt, so the transfer commands have to manage without it.
  register_library_transfer_commands(dispatcher, LibraryTransferServices{hooks.dialogs, std::nullopt});
  register_connector_review_commands(dispatcher);
  register_speech_commands(dispatcher, hooks.dialogs);
  register_soundfont_commands(dispatcher, hooks.dialogs);
  register_midi_commands(dispatcher);
}

}  // namespace doskel::app

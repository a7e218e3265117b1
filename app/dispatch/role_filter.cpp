#include "app/dispatch/role_filter.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/state/app_state.hpp"

namespace doskel::app {
namespace {

using namespace std::string_view_literals;

constexpr std::array GUEST_MODEL_COMMANDS{
    "send_message"sv,        "widget_ask"sv, "coach_match"sv, "coach_compose"sv, "suggest_app_name"sv,
    "explain_current_app"sv, "chat_ask"sv,   "chat_load"sv,   "chat_clear"sv,    "chat_delete"sv};
constexpr std::array GUEST_APP_COMMANDS{"import_app_pick"sv,
                                        "import_app_save"sv,
                                        "open_app"sv,
                                        "save_to_cache"sv,
                                        "save_app"sv,
                                        "export_app"sv,
                                        "export_apps_zip"sv,
                                        "import_apps_zip"sv,
                                        "export_pdf"sv,
                                        "export_answer"sv,
                                        "app_version_restore"sv,
                                        "save_current_app_source"sv,
                                        "app_step"sv,
                                        "set_current_app_thumb"sv,
                                        "duplicate_current_app"sv,
                                        "set_current_app_completed"sv,
                                        "delete_custom_theme"sv,
                                        "set_custom_theme_public"sv,
                                        "save_design_system"sv,
                                        "delete_design_system"sv,
                                        "set_design_system_choice"sv,
                                        "set_design_system_public"sv,
                                        "copy_design_system"sv,
                                        "use_public_design_system"sv,
                                        "publish_set_handle"sv,
                                        "publish_current_app"sv,
                                        "publish_picture_preview"sv,
                                        "send_current_app"sv,
                                        "send_email"sv,
                                        "inbox_accept"sv,
                                        "database_delete"sv,
                                        "database_recreate"sv,
                                        "database_relink"sv,
                                        "delete_prompt"sv,
                                        "set_default_system_prompt"sv};
constexpr std::array TOOLS_MENU_COMMANDS{"open_debug"sv,
                                         "debug_backlog"sv,
                                         "debug_clear"sv,
                                         "set_multitask"sv,
                                         "soundfont_download"sv,
                                         "soundfont_cancel"sv,
                                         "soundfont_use"sv,
                                         "soundfont_delete"sv,
                                         "soundfont_add_url"sv,
                                         "soundfont_add_file"sv,
                                         "speech_download"sv,
                                         "speech_offer"sv,
                                         "speech_cancel"sv,
                                         "speech_use"sv,
                                         "speech_use_system_voices"sv,
                                         "speech_delete"sv,
                                         "speech_add_link"sv,
                                         "speech_add_file"sv,
                                         "vfiles_browse"sv,
                                         "vfiles_add"sv,
                                         "vfiles_move"sv,
                                         "vfiles_import_folder"sv,
                                         "vfolder_create"sv,
                                         "vfolder_rename"sv,
                                         "vfolder_remove"sv,
                                         "vfile_export_ui"sv,
                                         "vfile_open_ui"sv,
                                         "vfile_convert_heic"sv,
                                         "vfile_remove"sv,
                                         "vfile_update"sv,
                                         "vfile_create_database"sv,
                                         "add_folder"sv,
                                         "remove_folder"sv,
                                         "pick_folder"sv,
                                         "approve_connector_plugin"sv,
                                         "clear_connector"sv,
                                         "save_connector"sv,
                                         "set_connector_enabled"sv,
                                         "test_connector"sv,
                                         "rescan_connectors"sv,
                                         "pick_database_file"sv,
                                         "privacy_log"sv,
                                         "privacy_log_entry"sv,
                                         "privacy_log_search"sv,
                                         "privacy_log_clear"sv,
                                         "vault_set_password"sv,
                                         "vault_remove_password"sv,
                                         "vault_reset"sv,
                                         "export_all"sv,
                                         "import_all"sv,
                                         "import_local_db"sv,
                                         "deleted_apps"sv,
                                         "restore_deleted_app"sv,
                                         "purge_deleted_app"sv,
                                         "purge_all_deleted_apps"sv};
constexpr std::array GUEST_LOGIN_COMMANDS{"login"sv,
                                          "logout"sv,
                                          "set_model"sv,
                                          "model_context_window"sv,
                                          "use_official_login"sv,
                                          "clarifier_login"sv,
                                          "clarifier_logout"sv,
                                          "set_effort"sv};
constexpr std::array ADMIN_MODEL_COMMANDS{
    "create_system_prompt"sv,    "copy_system_prompt"sv, "rename_system_prompt"sv, "delete_system_prompt"sv,
    "set_prompt_mode"sv,         "set_prompt_parts"sv,   "set_model_tools"sv,      "set_model_tools_review"sv,
    "set_prompt_parts_review"sv, "test_prompts"sv};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::uint8_t effective_role(const AppState& state) {
  if (!state.api) return 0;
  return state.account.with([](const std::optional<AuthUser>& user) {
    return user ? static_cast<std::uint8_t>(user->role) : kNoAccount;
  });
}

std::optional<std::string_view> command_refusal(std::uint8_t role, std::string_view name) {
  if (role == 4) {
    if (listed(GUEST_MODEL_COMMANDS, name)) return "Your account has no access to the model.";
    if (listed(GUEST_APP_COMMANDS, name)) return "Your account cannot change apps.";
  }
  if (role >= 2) {
    if (listed(TOOLS_MENU_COMMANDS, name)) return "Your account cannot use the Tools menu.";
    if (role == 4 && listed(GUEST_LOGIN_COMMANDS, name)) return "Your account has no access to the model.";
  }
  if (role == 0) return std::nullopt;
  if (listed(ADMIN_MODEL_COMMANDS, name)) return "Only an administrator can change the model.";
  if (name == "export_gallery_zip") return "Only an administrator can do that.";
  return std::nullopt;
}

}  // namespace doskel::app

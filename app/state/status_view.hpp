// The two records from which the front end draws the state of the system:
// the status view (provider and model, switches, logins, the library's
// place, the account) and the settings view (window columns, saved apps,
// allowed hosts, upload limit). Both are built anew for every answer and
// never fail; each step holds one lock at a time, and none during a library
// call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/settings/config.hpp"
#include "app/platform/settings/provider_steps.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::app {

struct AppState;

struct ProviderEntry {
  std::string id;
  std::string label;
  bool custom = false;
  bool needs_key = false;
  bool logged_in = false;
  std::string base_url;
  std::string default_base_url;
  std::optional<std::string> model;
  std::uint64_t max_steps = 30;
};

struct AccountName {
  std::string name;
  std::string email;
};

struct AuthUserView {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
};

struct AuthView {
  bool required = false;
  bool signed_in = true;
  std::optional<AuthUserView> user;
  std::vector<std::string> providers;
};

struct StatusView {
  std::string version;
  std::optional<std::string> provider;
  std::optional<std::string> provider_label;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::string effort;
  bool multitask = false;
  bool auto_fix = false;
  bool coach = false;
  bool coach_ask = false;
  bool coach_clarifier = false;
  bool stub_app_images = false;
  bool ratings = true;
  bool chat = true;
  bool mail = false;
  bool error_reports = false;
  std::uint32_t inbox_check_minutes = 0;
  std::uint32_t web_image_kb = 0;
  std::optional<std::string> language;
  bool logged_in = false;
  bool ready = false;
  bool busy = false;
  std::vector<ProviderEntry> providers;
  std::uint64_t default_max_steps = 30;
  bool official_login = false;
  bool own_login = false;
  std::optional<std::string> server_model;
  bool model_from_server = false;
  // Whether the model was chosen (by the person or the login) rather than
  // being the provider's built-in default, which it may not even list.
  bool model_chosen = false;
  bool unconfirmed = false;
  std::optional<ClarifierSettings> own_clarifier;
  std::optional<std::string> clarifier_model;
  std::string config_path;
  std::string storage;
  std::string storage_location;
  std::optional<std::string> api_url;
  AuthView auth;
  bool offline = false;
  bool has_account = false;
  std::optional<AccountName> me;
  std::string role;
  // The language the front end draws in: the setting `language`, or with none
  // the desktop's language (`desktop_interface_language`).
  std::string interface_language;
};

struct SettingsView {
  std::uint64_t window_columns = 0;
  std::int64_t saved_apps = 0;
  std::string library_path;
  std::string storage;
  std::vector<std::string> allowed_hosts;
  double max_upload_mb = 25.0;
};

// The interface languages: code and the description the model is given.
struct InterfaceLanguage {
  std::string_view code;
  std::string_view description;
};
extern const std::vector<InterfaceLanguage> INTERFACE_LANGUAGES;

bool is_interface_language(std::string_view code);
// The language the front end draws in: the setting `language` when it names
// an interface language, else the desktop's language.
std::string interface_language_of(const Config& config);

StatusView build_status_view(const AppState& state);
SettingsView build_settings_view(const AppState& state);

// Each view is written by its description below (store::write_record); the
// one-argument forms are what that writer calls for a nested record.
void to_json(nlohmann::ordered_json& out, const ProviderEntry& entry);
void to_json(nlohmann::ordered_json& out, const AuthView& auth);
void to_json(nlohmann::ordered_json& out, const StatusView& view);
void to_json(nlohmann::ordered_json& out, const SettingsView& view);
nlohmann::ordered_json to_json(const ProviderEntry& entry);
nlohmann::ordered_json to_json(const AccountName& name);
nlohmann::ordered_json to_json(const AuthUserView& user);
nlohmann::ordered_json to_json(const AuthView& auth);
nlohmann::ordered_json to_json(const ClarifierSettings& clarifier);

}  // namespace doskel::app

// The views' keys, in the order the front end receives them.
namespace doskel::store {

template <>
struct Shape<app::ProviderEntry> {
  static constexpr Form form = Form::object;
  static constexpr auto fields = std::tuple{
      field("id", &app::ProviderEntry::id),
      field("label", &app::ProviderEntry::label),
      field("custom", &app::ProviderEntry::custom),
      field("needs_key", &app::ProviderEntry::needs_key),
      field("logged_in", &app::ProviderEntry::logged_in),
      field("base_url", &app::ProviderEntry::base_url),
      field("default_base_url", &app::ProviderEntry::default_base_url),
      field("model", &app::ProviderEntry::model, Presence::optional),
      field("max_steps", &app::ProviderEntry::max_steps),
  };
};

template <>
struct Shape<app::AccountName> {
  static constexpr Form form = Form::object;
  static constexpr auto fields = std::tuple{
      field("name", &app::AccountName::name),
      field("email", &app::AccountName::email),
  };
};

template <>
struct Shape<app::AuthUserView> {
  static constexpr Form form = Form::object;
  static constexpr auto fields = std::tuple{
      field("id", &app::AuthUserView::id),
      field("email", &app::AuthUserView::email),
      field("name", &app::AuthUserView::name),
      field("role", &app::AuthUserView::role),
  };
};

template <>
struct Shape<app::AuthView> {
  static constexpr Form form = Form::object;
  static constexpr auto fields = std::tuple{
      field("required", &app::AuthView::required),
      field("signed_in", &app::AuthView::signed_in),
      field("user", &app::AuthView::user, Presence::optional),
      field("providers", &app::AuthView::providers),
  };
};

template <>
struct Shape<app::StatusView> {
  static constexpr Form form = Form::object;
  static constexpr auto fields = std::tuple{
      field("version", &app::StatusView::version),
      field("provider", &app::StatusView::provider, Presence::optional),
      field("provider_label", &app::StatusView::provider_label, Presence::optional),
      field("model", &app::StatusView::model, Presence::optional),
      field("base_url", &app::StatusView::base_url, Presence::optional),
      field("effort", &app::StatusView::effort),
      field("multitask", &app::StatusView::multitask),
      field("auto_fix", &app::StatusView::auto_fix),
      field("coach", &app::StatusView::coach),
      field("coach_ask", &app::StatusView::coach_ask),
      field("coach_clarifier", &app::StatusView::coach_clarifier),
      field("stub_app_images", &app::StatusView::stub_app_images),
      field("ratings", &app::StatusView::ratings),
      field("chat", &app::StatusView::chat),
      field("mail", &app::StatusView::mail),
      field("error_reports", &app::StatusView::error_reports),
      field("inbox_check_minutes", &app::StatusView::inbox_check_minutes),
      field("web_image_kb", &app::StatusView::web_image_kb),
      field("language", &app::StatusView::language, Presence::optional),
      field("logged_in", &app::StatusView::logged_in),
      field("ready", &app::StatusView::ready),
      field("busy", &app::StatusView::busy),
      field("providers", &app::StatusView::providers),
      field("default_max_steps", &app::StatusView::default_max_steps),
      field("official_login", &app::StatusView::official_login),
      field("own_login", &app::StatusView::own_login),
      field("server_model", &app::StatusView::server_model, Presence::optional),
      field("model_from_server", &app::StatusView::model_from_server),
      field("model_chosen", &app::StatusView::model_chosen),
      field("unconfirmed", &app::StatusView::unconfirmed),
      field("own_clarifier", &app::StatusView::own_clarifier, Presence::optional),
      field("clarifier_model", &app::StatusView::clarifier_model, Presence::optional),
      field("config_path", &app::StatusView::config_path),
      field("storage", &app::StatusView::storage),
      field("storage_location", &app::StatusView::storage_location),
      field("api_url", &app::StatusView::api_url, Presence::optional),
      field("auth", &app::StatusView::auth),
      field("offline", &app::StatusView::offline),
      field("has_account", &app::StatusView::has_account),
      field("me", &app::StatusView::me, Presence::optional),
      field("role", &app::StatusView::role),
      field("interface_language", &app::StatusView::interface_language),
  };
};

template <>
struct Shape<app::SettingsView> {
  static constexpr Form form = Form::object;
  static constexpr auto fields = std::tuple{
      field("window_columns", &app::SettingsView::window_columns),
      field("saved_apps", &app::SettingsView::saved_apps),
      field("library_path", &app::SettingsView::library_path),
      field("storage", &app::SettingsView::storage),
      field("allowed_hosts", &app::SettingsView::allowed_hosts),
      field("max_upload_mb", &app::SettingsView::max_upload_mb),
  };
};

}  // namespace doskel::store

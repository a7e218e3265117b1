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

#include "app/settings/config.hpp"
#include "app/settings/provider_steps.hpp"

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

StatusView build_status_view(const AppState& state);
SettingsView build_settings_view(const AppState& state);

void to_json(nlohmann::ordered_json& out, const ProviderEntry& entry);
void to_json(nlohmann::ordered_json& out, const AuthView& auth);
void to_json(nlohmann::ordered_json& out, const StatusView& view);
void to_json(nlohmann::ordered_json& out, const SettingsView& view);

}  // namespace doskel::app

// The person's settings, kept in "config.toml" in the data directory.
//
// `load_config` never fails: a missing file gives the defaults, and a file
// that cannot be read as settings is moved aside (so that no later save
// overwrites it) and the defaults apply. `save_config` replaces the file
// whole. Neither takes a lock: whoever changes settings holds the settings
// lock of the shared state across the change and the save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/llm/provider.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::app {

enum class StorageMode { local, api };

using ProviderSettings = core::llm::ProviderSettings;

struct ClarifierSettings {
  std::string name;
  std::string endpoint;
  std::string model;
  bool operator==(const ClarifierSettings&) const = default;
};

struct Storage {
  StorageMode mode = StorageMode::api;
  std::optional<std::string> api_url;
  bool operator==(const Storage&) const = default;
};

struct Config {
  std::optional<std::string> provider;
  bool own_login = false;
  bool own_login_any_role = false;
  std::string effort = "high";
  bool multitask = true;
  bool auto_fix = true;
  bool coach = true;
  bool coach_ask = false;
  bool coach_clarifier = false;
  bool stub_app_images = false;
  bool error_reports = true;
  std::uint64_t window_columns = 4;
  std::uint32_t inbox_check_minutes = 10;
  std::uint32_t web_image_kb = 75;
  std::optional<std::string> language;
  std::optional<std::string> soundfont;
  std::optional<std::string> speech_model;
  std::optional<std::string> voice_model;
  core::llm::ProviderSettingsMap providers;  // by provider id
  std::optional<ClarifierSettings> clarifier;
  std::optional<Storage> storage;
  bool operator==(const Config&) const = default;
};

std::string default_effort();

// Reads the settings file; see the note at the top.
Config load_config();
Config load_config_from(const std::filesystem::path& path);

// Answers "Could not save settings: <why>" when the file cannot be written.
Result<void> save_config(const Config& config);
Result<void> save_config_to(const Config& config, const std::filesystem::path& path);

// The text of a settings file, and its reading; a reading error names the
// first problem found.
Result<std::string> config_to_toml(const Config& config);
Result<Config> config_from_toml(std::string_view text);

}  // namespace doskel::app

namespace doskel::store {

// The settings of the file's top level, in the order they are written; the
// tables (providers, clarifier, storage) follow them. A missing key keeps
// the default; an "omitted" flag is written only when on.
template <>
struct Shape<app::Config> {
  static constexpr const char* name = "Config";
  static constexpr auto fields = std::tuple{
      field("provider", &app::Config::provider, Presence::optional),
      field("own_login", &app::Config::own_login, Presence::omitted),
      field("own_login_any_role", &app::Config::own_login_any_role, Presence::omitted),
      field("effort", &app::Config::effort, Presence::defaulted),
      field("multitask", &app::Config::multitask, Presence::defaulted),
      field("auto_fix", &app::Config::auto_fix, Presence::defaulted),
      field("coach", &app::Config::coach, Presence::defaulted),
      field("coach_ask", &app::Config::coach_ask, Presence::defaulted),
      field("coach_clarifier", &app::Config::coach_clarifier, Presence::defaulted),
      field("stub_app_images", &app::Config::stub_app_images, Presence::defaulted),
      field("error_reports", &app::Config::error_reports, Presence::defaulted),
      field("window_columns", &app::Config::window_columns, Presence::defaulted),
      field("inbox_check_minutes", &app::Config::inbox_check_minutes, Presence::defaulted),
      field("web_image_kb", &app::Config::web_image_kb, Presence::defaulted),
      field("language", &app::Config::language, Presence::optional),
      field("soundfont", &app::Config::soundfont, Presence::optional),
      field("speech_model", &app::Config::speech_model, Presence::optional),
      field("voice_model", &app::Config::voice_model, Presence::optional),
  };
};

template <>
struct Shape<app::ClarifierSettings> {
  static constexpr const char* name = "ClarifierSettings";
  static constexpr store::Form form = Form::object;
  static constexpr auto fields = std::tuple{
      field("name", &app::ClarifierSettings::name),
      field("endpoint", &app::ClarifierSettings::endpoint),
      field("model", &app::ClarifierSettings::model),
  };
};

}  // namespace doskel::store

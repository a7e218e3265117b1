/*
 * Combines the command line flag, the saved storage table and the built-in address into one
 * LibraryPlace. A caller passes the result of host_mode_flag to choose_library_place, which fills
 * the gaps from storage_choice.
 */
#include "app/platform/settings/library_place.hpp"

#include <algorithm>
#include <cctype>

#include "app/platform/settings/build_settings.hpp"
#include "app/platform/settings/data_dir.hpp"

namespace doskel::app {
namespace {

bool has_non_blank(const std::string& text) {
  // The parameter is unsigned char because std::isspace is undefined for negative values, which
  // bytes above 127 can be as plain char.
  return std::ranges::any_of(text, [](unsigned char c) { return !std::isspace(c); });
}

}  // namespace

std::optional<StorageMode> host_mode_flag(std::span<const std::string> args) {
  const auto given = [&](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
  if (given("--host-local")) return StorageMode::local;
  if (given("--host-api")) return StorageMode::api;
  return std::nullopt;
}

StorageChoice storage_choice(const Config& config) {
  if (!config.storage) return {};
  return {config.storage->api_url, config.storage->mode};
}

LibraryPlace choose_library_place(std::optional<StorageMode> flag, const Config& config) {
  const StorageChoice choice = storage_choice(config);
  LibraryPlace place;
  place.mode = flag.value_or(choice.mode);
  const bool named = choice.api_url && has_non_blank(*choice.api_url);
  place.web_server_address = named ? *choice.api_url : std::string(kDefaultServerAddress);
  // In local mode a server named in the settings still serves the web account, but server_address
  // falls back to the built-in one.
  place.server_address =
      place.mode == StorageMode::api ? place.web_server_address : std::string(kDefaultServerAddress);
  return place;
}

std::filesystem::path library_db_path() { return app_data_dir() / "library.sqlite"; }

}  // namespace doskel::app

/*
 * Answers which fonts exist, which are on disk and which one is in use, and changes the choice.
 * Fonts come from three sources: the built-in one, the catalogue and the added list in the
 * soundfonts folder. The setting holds just a chosen id; the font in use is worked out from it
 * whenever asked, so a missing file or entry leads back to the built-in font. Using and deleting
 * both end by returning a fresh list view.
 */
#include "app/soundfonts/soundfont_list.hpp"

#include <algorithm>
#include <system_error>

#include "app/platform/settings/config.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/soundfont/builtin_soundfont.hpp"
#include "core/speech/added_lists.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::soundfonts::Entry;

const char* soundfont_kind_name(SoundFontKind kind) {
  switch (kind) {
    case SoundFontKind::builtin:
      return "builtin";
    case SoundFontKind::curated:
      return "curated";
    case SoundFontKind::added:
      return "added";
  }
  // Reached only by a value outside the three kinds.
  return "added";
}

// Optional members are left out of the row when absent, not written as null.
nlohmann::ordered_json soundfont_row(const Entry& e, SoundFontKind kind, bool downloaded, bool current) {
  nlohmann::ordered_json row = {
      {"id", e.id}, {"name", e.name}, {"author", e.author}, {"about", e.about}, {"size", e.size}};
  if (e.url) row["url"] = *e.url;
  if (e.sha256) row["sha256"] = *e.sha256;
  row["license"] = e.license;
  if (e.license_url) row["license_url"] = *e.license_url;
  if (e.homepage) row["homepage"] = *e.homepage;
  row["kind"] = soundfont_kind_name(kind);
  row["downloaded"] = downloaded;
  row["current"] = current;
  return row;
}

}  // namespace

SoundFontFolder app_soundfont_folder() { return {app_data_dir() / "soundfonts"}; }

bool valid_soundfont_id(std::string_view id) { return core::is_item_id(id); }

// Does not check the id; callers that take one from outside test it with valid_soundfont_id first.
fs::path soundfont_file_path(const SoundFontFolder& folder, std::string_view id) {
  return folder.path / (std::string(id) + ".sf");
}

// The built-in id wins, then the catalogue, then the added list, so an added entry with a
// catalogue id would not be found. The result is a copy and does not depend on the lists
// afterwards.
std::optional<FoundSoundFont> find_soundfont(const SoundFontFolder& folder, std::string_view id) {
  if (id == core::kBuiltinSoundFontId)
    return FoundSoundFont{core::builtin_soundfont_entry(), SoundFontKind::builtin};
  for (const Entry& e : folder.catalogues->soundfonts())
    if (e.id == id) return FoundSoundFont{e, SoundFontKind::curated};
  for (Entry& e : core::read_soundfont_added_list(folder.path))
    if (e.id == id) return FoundSoundFont{std::move(e), SoundFontKind::added};
  return std::nullopt;
}

Result<FoundSoundFont> require_soundfont(const SoundFontFolder& folder, std::string_view id) {
  auto found = find_soundfont(folder, id);
  if (!found) return std::unexpected(Error(std::string(kNoSoundFontText)));
  return std::move(*found);
}

// The built-in font needs no file. An id that fails the check is not made into a path, and a file
// that cannot be examined counts as not downloaded.
bool soundfont_downloaded(const SoundFontFolder& folder, std::string_view id) {
  if (id == core::kBuiltinSoundFontId) return true;
  if (!valid_soundfont_id(id)) return false;
  std::error_code error;
  return fs::is_regular_file(soundfont_file_path(folder, id), error);
}

std::optional<std::string> soundfont_setting(const AppState& state) {
  return state.config.with([](const Config& config) { return config.soundfont; });
}

Result<void> set_soundfont_setting(AppState& state, std::string_view id) {
  // The built-in font is stored as no choice at all. The change and the save run inside one access
  // to the configuration.
  return state.config.with([&](Config& config) -> Result<void> {
    if (id == core::kBuiltinSoundFontId)
      config.soundfont.reset();
    else
      config.soundfont = std::string(id);
    return save_config(config);
  });
}

std::string resolve_current_soundfont(const AppState& state, const SoundFontFolder& folder) {
  const auto chosen = soundfont_setting(state);
  // The chosen font must have both its file and an entry. Otherwise the built-in id is returned,
  // while the setting stays as it is and applies again if the font comes back.
  if (chosen && soundfont_downloaded(folder, *chosen) && find_soundfont(folder, *chosen)) return *chosen;
  return std::string(core::kBuiltinSoundFontId);
}

// One table for the whole program, made at the first call: downloads claim their id in it,
// cancelling sets a flag in it and the list view reads the ids from it.
SpeechDownloadTable& soundfont_download_flags() {
  static SpeechDownloadTable table;
  return table;
}

nlohmann::ordered_json soundfont_list_view(const AppState& state, const SoundFontFolder& folder) {
  // std::string orders by bytes, shorter first on a common prefix.
  std::vector<std::string> downloading = soundfont_download_flags().ids();
  std::sort(downloading.begin(), downloading.end());
  // Worked out once, so the rows are all compared with the same id.
  const std::string current = resolve_current_soundfont(state, folder);
  nlohmann::ordered_json fonts = nlohmann::ordered_json::array();
  auto add = [&](const Entry& e, SoundFontKind kind) {
    fonts.push_back(soundfont_row(e, kind, soundfont_downloaded(folder, e.id), e.id == current));
  };
  add(core::builtin_soundfont_entry(), SoundFontKind::builtin);
  for (const Entry& e : folder.catalogues->soundfonts()) add(e, SoundFontKind::curated);
  for (const Entry& e : core::read_soundfont_added_list(folder.path)) add(e, SoundFontKind::added);
  return {{"fonts", std::move(fonts)}, {"downloading", std::move(downloading)}};
}

// The built-in id, an invalid one and a file already gone count as success, as nothing is left to
// delete.
Result<void> delete_soundfont_file(const SoundFontFolder& folder, std::string_view id) {
  if (!valid_soundfont_id(id) || id == core::kBuiltinSoundFontId) return {};
  std::error_code error;
  fs::remove(soundfont_file_path(folder, id), error);
  if (error && error != std::errc::no_such_file_or_directory)
    return std::unexpected(Error("Could not delete: " + error.message()));
  return {};
}

Result<nlohmann::ordered_json> soundfont_use(AppState& state, const SoundFontFolder& folder,
                                             std::string_view id) {
  TRY_VOID(require_soundfont(folder, id));
  // Tested before the setting is saved, so a font without its file cannot be chosen here.
  if (!soundfont_downloaded(folder, id)) return std::unexpected(Error("Download this SoundFont first."));
  TRY_VOID(set_soundfont_setting(state, id));
  return soundfont_list_view(state, folder);
}

Result<nlohmann::ordered_json> soundfont_delete(AppState& state, const SoundFontFolder& folder,
                                                std::string_view id) {
  auto found = require_soundfont(folder, id);
  if (!found) return std::unexpected(found.error());
  if (found->kind == SoundFontKind::builtin)
    return std::unexpected(Error("The built-in SoundFont cannot be deleted."));
  // The file goes before the list entry: if it cannot be deleted, the entry stays and the deletion
  // can be tried again. A catalogue font keeps its row and just shows as not downloaded.
  TRY_VOID(delete_soundfont_file(folder, id));
  if (found->kind == SoundFontKind::added)
    TRY_VOID(core::change_soundfont_added_list(folder.path, [&](std::vector<Entry>& list) {
      std::erase_if(list, [&](const Entry& e) { return e.id == id; });
      return true;
    }));
  // The list would fall back to the built-in font anyway, but a choice left in place would make
  // this font current again as soon as it was downloaded anew.
  if (soundfont_setting(state) == id) TRY_VOID(set_soundfont_setting(state, core::kBuiltinSoundFontId));
  return soundfont_list_view(state, folder);
}

}  // namespace doskel::app

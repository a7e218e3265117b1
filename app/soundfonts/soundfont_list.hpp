// The SoundFonts the program knows and the one in use. Three sources make
// the set: the built-in font (always there), the catalogue compiled into
// the program and the person's added list. A font is downloaded when its
// file "<id>.sf" is in the soundfonts folder of the data directory; the font
// in use is the setting `soundfont` when it names a known, downloaded font,
// else the built-in one. Nothing is cached: every answer reads the setting,
// the added list and the folder anew.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/speech/speech_disk.hpp"
#include "base/error.hpp"
#include "core/speech/catalogues.hpp"

namespace doskel::app {

struct AppState;

inline constexpr std::string_view kNoSoundFontText = "No SoundFont by that name.";

// The soundfonts folder and the catalogue its fonts are looked up in.
struct SoundFontFolder {
  std::filesystem::path path;
  const core::Catalogues* catalogues = &core::builtin_catalogues();
};

// "soundfonts" in the data directory in use now; not created here.
SoundFontFolder app_soundfont_folder();

// 1 to 64 characters, each a-z, 0-9 or "-".
bool valid_soundfont_id(std::string_view id);
// "<id>.sf" in the folder, whatever the font's format.
std::filesystem::path soundfont_file_path(const SoundFontFolder& folder, std::string_view id);

enum class SoundFontKind { builtin, curated, added };

struct FoundSoundFont {
  core::soundfonts::Entry entry;
  SoundFontKind kind = SoundFontKind::builtin;
};

// The built-in font, else the first catalogue entry, else the first entry of
// the added list with that id.
std::optional<FoundSoundFont> find_soundfont(const SoundFontFolder& folder, std::string_view id);
// The same; "No SoundFont by that name." when nothing is found.
Result<FoundSoundFont> require_soundfont(const SoundFontFolder& folder, std::string_view id);
// The built-in font always; another when its file is a regular file.
bool soundfont_downloaded(const SoundFontFolder& folder, std::string_view id);

std::optional<std::string> soundfont_setting(const AppState& state);
// The built-in font's id removes the key. The new value stays in memory even
// when saving fails ("Could not save settings: <error>").
Result<void> set_soundfont_setting(AppState& state, std::string_view id);
std::string resolve_current_soundfont(const AppState& state, const SoundFontFolder& folder);

// The SoundFont downloads under way, with their cancel flags.
SpeechDownloadTable& soundfont_download_flags();

// {fonts, downloading}: the built-in font, the catalogue's, the added ones,
// each with `kind`, `downloaded` and `current`; optional members left out.
nlohmann::ordered_json soundfont_list_view(const AppState& state, const SoundFontFolder& folder);

// Removes "<id>.sf"; a missing file, a bad id and the built-in font succeed.
// Errors: "Could not delete: <error>".
Result<void> delete_soundfont_file(const SoundFontFolder& folder, std::string_view id);

// The commands' bodies; each answers the list after the change.
Result<nlohmann::ordered_json> soundfont_use(AppState& state, const SoundFontFolder& folder,
                                             std::string_view id);
Result<nlohmann::ordered_json> soundfont_delete(AppState& state, const SoundFontFolder& folder,
                                                std::string_view id);

}  // namespace doskel::app

// SoundFonts the person adds: a file picked on this computer is imported at
// once, a link is only checked and recorded (the card then downloads it).
// `import_soundfont_file` is the one place where a file becomes the font of
// an id: it tells the kind by the first 12 bytes, takes the font out of a
// ZIP archive when needed, writes "<id>.tmp" and renames it to "<id>.sf".
// Every failure leaves no "<id>.tmp" behind. Blocking: call it off the main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/desktop/dialogs/file_dialogs.hpp"
#include "app/soundfonts/soundfont_list.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::uint64_t kSoundFontSizeCap = 2147483648ULL;  // 2 GiB, itself allowed
inline constexpr std::string_view kNotASoundFontText = "This file is not a SoundFont (SF2, SF3 or DLS).";
inline constexpr std::string_view kSoundFontTooLargeText = "This SoundFont is larger than 2 GB.";
inline constexpr std::string_view kNoSoundFontInZipText = "There is no SoundFont in this zip file.";

enum class SoundFontFileKind { soundfont, zip, other };

// By the first bytes alone: "PK\3\4" a ZIP archive; "RIFF" with "sfbk" or
// "DLS " at bytes 8 to 11 a SoundFont; anything else (or fewer than 4 bytes,
// or fewer than 12 that are not a ZIP header) other.
SoundFontFileKind sniff_soundfont_header(const char* bytes, std::size_t length);

// The display name of a font from a path or a link's path: the last part
// without its extension, query and fragment, percent-decoded, "_" and "."
// as spaces, trimmed, at most 80 characters; "SoundFont" when nothing is
// left.
std::string soundfont_name_from_path(std::string_view path);

// The size of "<id>.sf" now written, or a message.
Result<std::uint64_t> import_soundfont_file(const SoundFontFolder& folder,
                                            const std::filesystem::path& source, std::string_view id);

// The open-file dialog, the import under a new id and its added-list entry:
// the list after the addition, or null when the person cancelled.
Result<nlohmann::ordered_json> soundfont_add_file(const AppState& state, const SoundFontFolder& folder,
                                                  const FileDialogHooks& dialogs);

// [list, id] of the link's entry, added now or found already listed.
Result<nlohmann::ordered_json> soundfont_add_url(const AppState& state, const SoundFontFolder& folder,
                                                 std::string_view url, std::optional<std::string_view> name);

}  // namespace doskel::app

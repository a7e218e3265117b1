// Downloading a catalogue font or an added font's link: a plain GET
// streamed into "<id>.part" of the soundfonts folder through the speech
// downloads' client and table (speech_download.hpp), with progress every
// 262,144 bytes, a cancel flag, the header test on the first 12 bytes, the
// 2 GiB limit and, for a catalogue font, its exact size and SHA-256. The
// finished file is installed by `import_soundfont_file`; the part file never
// outlives the download. Blocking: call it from the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/soundfonts/soundfont_list.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::uint64_t kSoundFontProgressStep = 262144;

// Told (id, done, total when known) at the start, every 262,144 bytes and at
// the end of the body.
using SoundFontProgress =
    std::function<void(std::string_view id, std::uint64_t done, std::optional<std::uint64_t> total)>;

// "<id>.part" of the folder.
std::filesystem::path soundfont_part_path(const SoundFontFolder& folder, std::string_view id);

// The list after the font is installed, or a message.
Result<nlohmann::ordered_json> soundfont_download(AppState& state, const SoundFontFolder& folder,
                                                  std::string_view id, const SoundFontProgress& progress);

// Sets the cancel flag of the id's download, if one runs.
void soundfont_cancel(std::string_view id);

}  // namespace doskel::app

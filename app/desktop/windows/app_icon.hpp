// An app's icon file: the picture the person gave, as a PNG, made into an
// ICO of six square PNG pictures (16, 24, 32, 48, 64 and 256 pixels, in
// that order) for the app's window and shortcut. Blocking (decoding,
// resampling, the file write); run it on the blocking pool. The decoding
// lives in the picture library, loaded on the first call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/desktop/windows/png_header.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::uint32_t kIconSides[] = {16, 24, 32, 48, 64, 256};
// Larger pictures are refused from their header, before any decoding, so a
// small file cannot make the decoder claim gigabytes.
inline constexpr std::uint32_t kMaxIconSourceSide = 4096;

// Decodes `png`, resamples it to each size with a Lanczos-3 filter (the
// aspect ratio is not kept: an icon is square) and replaces `target` whole.
// Answers `target`, or the text for the person: "The icon is not a picture:
// …", "Could not save the icon: …", or the system's text when the folder
// cannot be made.
Result<std::filesystem::path> write_app_icon(std::string_view png, const std::filesystem::path& target);

}  // namespace doskel::app

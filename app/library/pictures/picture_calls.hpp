// The calls the picture library answers. The library (libvips and the
// thirty-odd libraries it brings) is loaded on the first picture, not at
// start, so a start that fits no picture never maps it. Both sides are
// built from this tree by the same compiler, so the table passes C++ types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

struct PictureCalls {
  nlohmann::json (*fetch_fit_picture)(nlohmann::json answer, std::uint64_t limit_bytes, bool wants_base64);
  Result<std::filesystem::path> (*write_app_icon)(std::string_view png, const std::filesystem::path& target);
  // Files entering the store (app/library/pictures/upload_pictures.hpp).
  Result<std::string> (*extract_raw_preview)(std::string_view bytes, std::uint64_t limit);
  Result<std::string> (*convert_heic_to_jpg)(std::string_view bytes, bool fit, int quality);
  Result<std::string> (*reencode_picture)(std::string_view bytes, std::optional<std::uint64_t> limit);
};

// The library's one exported symbol: `const PictureCalls* doskel_picture_calls()`.
inline constexpr const char* kPictureCallsSymbol = "doskel_picture_calls";
inline constexpr const char* kPictureLibraryName = "libdoskel-pictures.so";

}  // namespace doskel::app

// The picture work of the intake, as the rest of the program calls it: each
// call loads the picture library on first use (see picture_library.hpp) and
// runs there. Blocking; run on the blocking pool. A library that cannot be
// loaded answers its own failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

Result<std::string> extract_raw_preview(std::string_view bytes, std::uint64_t limit);
Result<std::string> convert_heic_to_jpg(std::string_view bytes, bool fit, int quality);
Result<std::string> reencode_picture(std::string_view bytes, std::optional<std::uint64_t> limit);

}  // namespace doskel::app

// What a PNG's header says of its size, read without decoding: the icon
// writer refuses large pictures from it, and a widget's window reads its
// icon's sizes from it. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace doskel::app {

// The eight bytes every PNG file starts with.
inline constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a PNG's header states; none when the bytes do not begin as a PNG.
std::optional<PictureSize> png_header_size(std::string_view bytes);

}  // namespace doskel::app

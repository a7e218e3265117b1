// Windows bitmaps (BMP) and icons (ICO) read into 8-bit pixels. The
// picture library of this system reads neither safely, so the intake reads
// them here: uncompressed 1, 4, 8, 24 and 32 bits per pixel (32 with the
// usual channel masks), and icons whose pictures are such bitmaps or PNG.
// Sizes are checked from the header against the caller's budget before any
// pixel is read. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace doskel::core {

struct Pixels {
  std::vector<std::uint8_t> samples;  // rows top to bottom
  std::uint32_t width = 0, height = 0;
  int bands = 3;  // 3 (RGB) or 4 (RGBA)
};

// `budget`: the largest number of decoded bytes (width × height × 4) allowed.
Result<Pixels> read_bmp(std::string_view bytes, std::uint64_t budget);

// The largest picture of an icon: its pixels, or a PNG's bytes to decode.
using IconPicture = std::variant<Pixels, std::string>;
Result<IconPicture> read_ico_largest(std::string_view bytes, std::uint64_t budget);

}  // namespace doskel::core

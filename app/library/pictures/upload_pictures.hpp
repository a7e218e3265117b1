// The picture work of files entering the store: camera raw photos become
// their largest embedded preview, HEIC photos become JPEGs, and any other
// picture is decoded by its content, turned upright, put on white and
// written as a JPEG small enough for its limit. Every JPEG made is 8-bit RGB.
// Blocking; run on the blocking pool. Each call shares nothing with another,
// so calls on different threads run side by side.
//
// A picture whose header means more than kMaxPicturePixelBytes of decoded
// pixels is refused before any pixel is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace doskel::app::pictures {

struct RgbPicture {
  std::vector<std::uint8_t> rgb;  // rows top to bottom, three samples a pixel
  int width = 0, height = 0;
};

// At quality 90, or "Could not write the JPG: <e>".
Result<std::string> encode_jpeg(const RgbPicture& picture, int quality = 90);
// encode_jpeg, shrunk in up to 8 rounds until it fits the limit, else
// "Could not make the picture small enough.".
Result<std::string> fit_jpeg(const RgbPicture& picture, std::optional<std::uint64_t> limit);
// Decoded by its content ("Could not read the picture: <e>"), upright, on
// white, then fit_jpeg.
Result<std::string> reencode_picture(std::string_view bytes, std::optional<std::uint64_t> limit);

// The pixel count of the JPEG whose headers begin at `offset`.
std::optional<std::uint64_t> jpeg_candidate_at(std::string_view bytes, std::size_t offset);
// The largest embedded JPEG that decodes, upright, fit to the limit, or
// "Could not read the photo: it has no picture this app can show.".
Result<std::string> extract_raw_preview(std::string_view bytes, std::uint64_t limit);
// The primary picture of a HEIF file as a JPEG; with `fit` its longer side
// at most 2560.
Result<std::string> convert_heic_to_jpg(std::string_view bytes, bool fit, int quality);

}  // namespace doskel::app::pictures

// JPEG headers, decoding and encoding straight on libjpeg, in the calling
// thread: a camera raw's preview is decoded once and written once, with no
// pipeline threads handing strips to each other and no copy of the pixels
// between the two. Blocking; any thread; calls share nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/library/pictures/upload_pictures.hpp"
#include "base/error.hpp"

namespace doskel::app::pictures {

struct JpegHeader {
  int width = 0, height = 0;
  // Grey or colour (YCbCr or RGB), which decode_jpeg_rgb reads; a CMYK or
  // YCCK picture needs a decoder that knows its inks.
  bool grey_or_colour = false;
};

// The frame header of the JPEG at the start of `bytes` (the rest of the
// bytes may be anything); none when the headers do not read.
std::optional<JpegHeader> read_jpeg_header(std::string_view bytes);

struct DecodedJpeg {
  RgbPicture picture;
  // Of the first EXIF block: none without one, or without the tag.
  std::optional<std::uint32_t> orientation;
};

// A grey or colour JPEG as 8-bit RGB. Data that ends before the picture
// does is damage; smaller faults the decoder mends (a stray marker, a few
// bad bits) are not. A picture whose pixels, counted at four bytes each,
// would exceed `max_pixel_bytes` is refused before decoding.
Result<DecodedJpeg> decode_jpeg_rgb(std::string_view bytes, std::uint64_t max_pixel_bytes);

// Rows top to bottom, three samples a pixel; errors are the encoder's text.
Result<std::string> encode_rgb_jpeg(const std::uint8_t* rgb, int width, int height, int quality);

}  // namespace doskel::app::pictures

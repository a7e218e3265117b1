#include "app/desktop/windows/png_header.hpp"

namespace doskel::app {
namespace {

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

std::optional<PictureSize> png_header_size(std::string_view bytes) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (bytes.size() < 24 || !bytes.starts_with(kPngSignature) || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  return PictureSize{big_endian32(bytes, 16), big_endian32(bytes, 20)};
}

}  // namespace doskel::app

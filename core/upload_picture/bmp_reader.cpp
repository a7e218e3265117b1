#include "core/upload_picture/bmp_reader.hpp"

#include <array>
#include <cstdlib>

namespace doskel::core {
namespace {

std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

std::string size_text(std::uint64_t width, std::uint64_t height, std::uint64_t budget) {
  return std::to_string(width) + "×" + std::to_string(height) + " pixels would need more than " +
         std::to_string(budget) + " bytes";
}

// A device-independent bitmap: the info header at the start of `dib`, its
// pixels at `pixels_at` within it (0: right after the colour table). An icon's bitmap is twice as high (the
// colours, then a one-bit mask) and `icon` says so.
Result<Pixels> read_dib(std::string_view dib, std::size_t pixels_at, bool icon, std::uint64_t budget) {
  if (dib.size() < 40) return fail("the bitmap header is cut short");
  const std::uint32_t header = le32(dib, 0);
  if (header < 40 || header > dib.size()) return fail("the bitmap header is not one this app reads");
  const std::int32_t raw_width = std::int32_t(le32(dib, 4));
  std::int32_t raw_height = std::int32_t(le32(dib, 8));
  const std::uint32_t bits = le16(dib, 14);
  const std::uint32_t compression = le32(dib, 16);
  std::uint32_t colours = le32(dib, 32);
  const bool bottom_up = raw_height > 0;
  if (raw_width <= 0 || raw_height == 0 || raw_height == INT32_MIN) return fail("the bitmap has no pixels");
  std::uint64_t height = std::uint64_t(std::llabs(raw_height));
  if (icon) height /= 2;
  const std::uint64_t width = std::uint64_t(raw_width);
  if (height == 0) return fail("the bitmap has no pixels");
  if (width * height * 4 > budget) return fail(size_text(width, height, budget));
  // BI_RGB, or BI_BITFIELDS with the masks of plain BGRA.
  if (compression == 3 && bits == 32) {
    if (header < 52 && dib.size() < 52) return fail("the bitmap header is cut short");
    if (le32(dib, 40) != 0x00FF0000 || le32(dib, 44) != 0x0000FF00 || le32(dib, 48) != 0x000000FF)
      return fail("bitmaps with these colour masks are not supported");
  } else if (compression != 0) {
    return fail("compressed bitmaps are not supported");
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return fail("bitmaps of " + std::to_string(bits) + " bits per pixel are not supported");

  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bits <= 8) {
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    const std::size_t at = header + (compression == 3 ? 12 : 0);
    if (at + std::size_t(colours) * 4 > dib.size()) return fail("the bitmap's colour table is cut short");
    for (std::uint32_t i = 0; i < colours; ++i)
      palette.push_back({std::uint8_t(dib[at + i * 4 + 2]), std::uint8_t(dib[at + i * 4 + 1]),
                         std::uint8_t(dib[at + i * 4])});
  }
  if (pixels_at == 0) pixels_at = header + (compression == 3 ? 12 : 0) + palette.size() * 4;
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  if (pixels_at > dib.size() || stride * height > dib.size() - pixels_at)
    return fail("the bitmap is cut short");
  const std::uint64_t mask_stride = (width + 31) / 32 * 4;
  const bool has_mask = icon && pixels_at + stride * height + mask_stride * height <= dib.size();
  // 32-bit pixels carry alpha in their fourth byte when any is set; an
  // icon's mask makes its pixels transparent otherwise.
  bool alpha = false;
  if (bits == 32)
    for (std::uint64_t i = 0; i < width * height && !alpha; ++i)
      alpha = dib[pixels_at + (i / width) * stride + (i % width) * 4 + 3] != 0;
  Pixels out;
  out.width = std::uint32_t(width);
  out.height = std::uint32_t(height);
  out.bands = alpha || has_mask ? 4 : 3;
  out.samples.reserve(std::size_t(width * height) * std::size_t(out.bands));
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t row = bottom_up ? height - 1 - y : y;
    const std::string_view line = dib.substr(std::size_t(pixels_at + row * stride), std::size_t(stride));
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      if (bits >= 24) {
        const std::size_t at = std::size_t(x * (bits / 8));
        b = std::uint8_t(line[at]), g = std::uint8_t(line[at + 1]), r = std::uint8_t(line[at + 2]);
        if (bits == 32 && alpha) a = std::uint8_t(line[at + 3]);
      } else {
        const std::uint64_t bit = x * bits;
        const unsigned byte = std::uint8_t(line[std::size_t(bit / 8)]);
        const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < palette.size()) r = palette[index][0], g = palette[index][1], b = palette[index][2];
      }
      if (has_mask && !alpha) {
        const std::size_t mask_row = std::size_t(pixels_at + stride * height + row * mask_stride);
        if ((std::uint8_t(dib[mask_row + x / 8]) >> (7 - x % 8)) & 1) a = 0;
      }
      out.samples.insert(out.samples.end(), {r, g, b});
      if (out.bands == 4) out.samples.push_back(a);
    }
  }
  return out;
}

}  // namespace

Result<Pixels> read_bmp(std::string_view bytes, std::uint64_t budget) {
  if (bytes.size() < 26 || !bytes.starts_with("BM")) return fail("not a bitmap");
  const std::uint32_t pixels_at = le32(bytes, 10);
  if (pixels_at < 14 + 40 || pixels_at > bytes.size()) return fail("the bitmap is cut short");
  return read_dib(bytes.substr(14), pixels_at - 14, false, budget);
}

Result<IconPicture> read_ico_largest(std::string_view bytes, std::uint64_t budget) {
  if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1) return fail("not an icon");
  const std::uint32_t count = le16(bytes, 4);
  if (count == 0 || 6 + std::size_t(count) * 16 > bytes.size()) return fail("the icon is cut short");
  std::uint64_t best_area = 0;
  std::string_view best;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + std::size_t(i) * 16;
    const std::uint64_t w = std::uint8_t(bytes[entry]) ? std::uint8_t(bytes[entry]) : 256;
    const std::uint64_t h = std::uint8_t(bytes[entry + 1]) ? std::uint8_t(bytes[entry + 1]) : 256;
    const std::uint64_t size = le32(bytes, entry + 8), at = le32(bytes, entry + 12);
    if (at > bytes.size() || size > bytes.size() - at) continue;
    if (w * h > best_area) best_area = w * h, best = bytes.substr(std::size_t(at), std::size_t(size));
  }
  if (best.empty()) return fail("the icon holds no picture");
  if (best.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return IconPicture(std::string(best));
  auto pixels = read_dib(best, 0, true, budget);
  if (!pixels) return std::unexpected(pixels.error());
  return IconPicture(std::move(*pixels));
}

}  // namespace doskel::core

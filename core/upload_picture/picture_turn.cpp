#include "core/upload_picture/picture_turn.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace doskel::core {
namespace {

struct Source {
  std::size_t x, y;
};

// Where the pixel at (x, y) of the result comes from, in a w × h picture.
template <int kTransform>
Source source_of(std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  if constexpr (kTransform == 1) return {y, h - 1 - x};
  if constexpr (kTransform == 2) return {w - 1 - x, h - 1 - y};
  if constexpr (kTransform == 3) return {w - 1 - y, x};
  if constexpr (kTransform == 4) return {w - 1 - x, y};
  if constexpr (kTransform == 5) return {x, h - 1 - y};
  if constexpr (kTransform == 6) return {y, x};
  return {w - 1 - y, h - 1 - x};
}

// In square blocks, so that a turn by a quarter reads and writes memory
// that stays in the cache.
template <int kTransform>
void turn_into(const Pixels& in, Pixels& out) {
  constexpr std::size_t kBlock = 64;
  const std::size_t w = in.width, h = in.height, bands = std::size_t(in.bands);
  const std::size_t out_w = out.width, out_h = out.height;
  const std::uint8_t* from = in.samples.data();
  std::uint8_t* to = out.samples.data();
  for (std::size_t top = 0; top < out_h; top += kBlock)
    for (std::size_t left = 0; left < out_w; left += kBlock)
      for (std::size_t y = top; y < std::min(out_h, top + kBlock); ++y)
        for (std::size_t x = left; x < std::min(out_w, left + kBlock); ++x) {
          const Source s = source_of<kTransform>(x, y, w, h);
          std::memcpy(to + (y * out_w + x) * bands, from + (s.y * w + s.x) * bands, bands);
        }
}

}  // namespace

Pixels turn_pixels(Pixels pixels, int transform) {
  if (transform < 1 || transform > 7 || pixels.width == 0 || pixels.height == 0 || pixels.bands < 1)
    return pixels;
  if (pixels.samples.size() < std::size_t(pixels.width) * pixels.height * std::size_t(pixels.bands))
    return pixels;
  const bool swaps = transform == 1 || transform == 3 || transform == 6 || transform == 7;
  Pixels out;
  out.bands = pixels.bands;
  out.width = swaps ? pixels.height : pixels.width;
  out.height = swaps ? pixels.width : pixels.height;
  out.samples.resize(std::size_t(out.width) * out.height * std::size_t(out.bands));
  switch (transform) {
    case 1:
      turn_into<1>(pixels, out);
      break;
    case 2:
      turn_into<2>(pixels, out);
      break;
    case 3:
      turn_into<3>(pixels, out);
      break;
    case 4:
      turn_into<4>(pixels, out);
      break;
    case 5:
      turn_into<5>(pixels, out);
      break;
    case 6:
      turn_into<6>(pixels, out);
      break;
    default:
      turn_into<7>(pixels, out);
      break;
  }
  return out;
}

}  // namespace doskel::core

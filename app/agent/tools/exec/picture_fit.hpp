// The picture step of a fetched web answer: a picture within the person's
// limit passes as it came, a larger one is scaled down and re-encoded as a
// JPEG until it fits, or left out with a note saying why; any other body
// becomes text unless the model asked for base64. Never fails. Blocking
// (decoding and encoding); run it on the blocking pool. The decoding lives in
// the picture library, loaded on the first call.
#pragma once

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace doskel::app::tools {

// Pixels a fetched picture may claim once decoded. It is decoded shrunk, a
// line at a time, so this bounds the work, not the memory.
inline constexpr std::uint64_t kMaxPicturePixelBytes = 536'870'912;
// What a picture whose loader keeps it whole while decoding (a GIF, an
// interlaced PNG, an animated WebP) may claim.
inline constexpr std::uint64_t kMaxHeldPictureBytes = 134'217'728;

// The setting `web_image_kb` clamped to 10..150, in bytes.
inline std::uint64_t picture_limit_bytes(std::int64_t web_image_kb) {
  return std::uint64_t(std::clamp<std::int64_t>(web_image_kb, 10, 150)) * 1024;
}

// `answer` is an http_request answer whose body is base64.
nlohmann::json fetch_fit_picture(nlohmann::json answer, std::uint64_t limit_bytes, bool wants_base64);

}  // namespace doskel::app::tools

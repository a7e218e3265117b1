/*
 * Makes a fetched picture fit a byte limit by decoding it once to plain RGB and encoding that copy
 * as JPEG at falling quality and size. fetch_fit_picture unpacks the JSON answer and hands a
 * picture over the limit to fit, which calls decode_flat once and then encode_pass in a loop. The
 * decoded pixels stay the source for each pass, so losses from one JPEG don't carry into the next.
 * Failures travel as text in a variant or optional and end up in the answer's note. start_vips has
 * to run before the other picture library calls.
 */
#include "app/agent/tools/exec/picture_fit.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/agent/tools/exec/vips_support.hpp"
#include "base/text/ascii.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app::tools {
namespace {

using Image = VipsImageHandle;

// Upper bound for the longer side, in pixels: decode_flat shrinks to it and fit starts its search
// no higher.
constexpr int kFirstSide = 1568;
constexpr int kSmallestSide = 16;
// Kept from best to worst, because encode_pass stops at the first quality that fits.
constexpr int kQualities[] = {80, 65, 50, 35};

// Rows follow each other without padding, three bytes a pixel, so 1568×882 holds 4,148,928 bytes.
// encode_pass describes the buffer to the library in just those terms.
struct Flat {
  std::vector<unsigned char> rgb;
  int width = 0, height = 0;
};

struct Jpeg {
  std::string bytes;
  int width = 0, height = 0;
};

enum class Kind { Jpeg, Png, Webp, Gif };

// The kind the bytes are, by their first bytes; only these four are ever
// decoded, each by its own loader, whatever the server said the body was.
std::optional<Kind> sniff(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return Kind::Jpeg;
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return Kind::Png;
  // RIFF is a container shared with other formats, so the form name at offset 8 has to match as
  // well.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return Kind::Webp;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Kind::Gif;
  return std::nullopt;
}

// The loaders' own messages stay here: they may name files and paths.
constexpr const char* kUnknownKind = "not a picture it can read (not a JPEG, PNG, WebP or GIF picture)";
constexpr const char* kDamaged = "not a picture it can read (the picture is damaged)";

// The library's error text piles up until it is cleared; left alone, it could turn up in the
// message of a later failure.
std::string damaged() {
  vips_error_clear();
  return kDamaged;
}

// `options` are the loader's optional arguments, ending in nullptr.
template <typename... Options>
Image load(Kind kind, const std::string& bytes, Options... options) {
  // The library reads from this buffer without copying it, and does so lazily, so `bytes` must
  // outlive the returned image and whatever is built on it.
  void* data = const_cast<char*>(bytes.data());
  VipsImage* out = nullptr;
  int failed = -1;
  switch (kind) {
    case Kind::Jpeg:
      failed = vips_jpegload_buffer(data, bytes.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, options...);
      break;
    case Kind::Png:
      failed = vips_pngload_buffer(data, bytes.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, options...);
      break;
    case Kind::Webp:
      failed = vips_webpload_buffer(data, bytes.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, options...);
      break;
    case Kind::Gif:
      failed = vips_gifload_buffer(data, bytes.size(), &out, "access", VIPS_ACCESS_SEQUENTIAL, options...);
      break;
  }
  if (failed != 0 && out) g_object_unref(std::exchange(out, nullptr));
  vips_error_clear();
  return Image(out);
}

// Whether the loader keeps the whole picture in memory while it decodes:
// a GIF's canvas, an interlaced PNG (its passes cover the whole picture),
// an animated WebP's canvas. The others decode line by line.
bool held_whole(Kind kind, const std::string& bytes) {
  switch (kind) {
    case Kind::Gif:
      return true;
    case Kind::Png:
      // The signature takes 8 bytes, the chunk length and name 8 more, and the interlace byte is
      // the last of IHDR's 13, hence index 28. A file too short to tell counts as held whole and
      // meets the stricter limit.
      return bytes.size() < 29 || bytes[28] != 0;  // IHDR's interlace method
    case Kind::Webp:
      // The extended header's animation flag.
      return bytes.size() >= 21 && bytes.substr(12, 4) == "VP8X" && (bytes[20] & 0x02) != 0;
    case Kind::Jpeg:
      return false;
  }
  return true;
}

// Decoded into 8-bit RGB on white, its longer side at most `longest`, or the
// reason it could not be read. The decoder shrinks while it reads where it
// can (JPEG, WebP) and the rest is shrunk line by line, so no copy of the
// whole picture is made unless its loader needs one, and then only within
// kMaxHeldPictureBytes.
std::variant<Flat, std::string> decode_flat(const std::string& bytes, int longest) {
  const auto kind = sniff(bytes);
  if (!kind) return kUnknownKind;
  // Opening reads the header and leaves the pixels for later, so the size can be checked before
  // the costly work begins.
  Image header = load(*kind, bytes, nullptr);
  if (!header.image) return kDamaged;
  const std::uint64_t width = std::uint64_t(header.image->Xsize), height = std::uint64_t(header.image->Ysize);
  const std::uint64_t band_bytes = std::max<std::uint64_t>(vips_format_sizeof(header.image->BandFmt), 1);
  // Counts at least four bands, leaving room for alpha. An 8-bit picture of 10000×10000 claims
  // 400,000,000 bytes and passes; 12000×12000 claims 576,000,000 and is refused.
  const std::uint64_t bands = std::max<std::uint64_t>(std::uint64_t(header.image->Bands), 4);
  const std::uint64_t claimed = width * height * bands * band_bytes;
  if (claimed > kMaxPicturePixelBytes)
    return "not a picture it can read (" + std::to_string(width) + "×" + std::to_string(height) +
           " pixels would need more than 536870912 bytes)";
  if (held_whole(*kind, bytes) && claimed > kMaxHeldPictureBytes)
    return "not a picture it can read (" + std::to_string(width) + "×" + std::to_string(height) +
           " pixels would need more than " + std::to_string(kMaxHeldPictureBytes) + " bytes at once)";

  const std::uint64_t longer = std::max<std::uint64_t>({width, height, 1});
  Image decoded;
  if (*kind == Kind::Jpeg && longer > std::uint64_t(longest)) {
    // Picks the largest of 1, 2, 4 and 8 that still leaves the longer side at `longest` or above,
    // so the final resize never has to enlarge. For 8000 and 1568 it stops at 4, as 8000 / 8 =
    // 1000 would be too small; the resize below then takes 2000 down to 1568.
    int shrink = 1;
    while (shrink < 8 && longer / std::uint64_t(shrink * 2) >= std::uint64_t(longest)) shrink *= 2;
    decoded = load(*kind, bytes, "shrink", shrink, nullptr);
  } else if (*kind == Kind::Webp && longer > std::uint64_t(longest) && !held_whole(*kind, bytes)) {
    decoded = load(*kind, bytes, "scale", double(longest) / double(longer), nullptr);
  } else {
    // No pixels have been read from the header image yet, so its single sequential pass is still
    // unused and it can serve as the decoded picture.
    decoded = std::move(header);
  }
  if (!decoded.image) return kDamaged;

  VipsImage* step = nullptr;
  Image sized;
  // Measured again, since the loader may have shrunk the picture part of the way, all the way or
  // not at all.
  const int decoded_longer = std::max({decoded.image->Xsize, decoded.image->Ysize, 1});
  if (decoded_longer > longest) {
    const double scale = double(longest) / double(decoded_longer);
    if (vips_resize(decoded.image, &step, scale, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
      return damaged();
    sized = Image(step);
  } else {
    sized = std::move(decoded);
  }
  if (vips_colourspace(sized.image, &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return damaged();
  Image srgb(step);
  // JPEG has no transparency, so alpha is blended onto white here. This follows the colour
  // conversion because 255 means white only on the sRGB scale.
  if (vips_image_hasalpha(srgb.image)) {
    double white = 255.0;
    VipsArrayDouble* background = vips_array_double_new(&white, 1);
    const int failed = vips_flatten(srgb.image, &step, "background", background, nullptr);
    // Released before the result is checked, so the failure return doesn't leak it.
    vips_area_unref(VIPS_AREA(background));
    if (failed != 0) return damaged();
    srgb = Image(step);
  }
  if (vips_cast_uchar(srgb.image, &step, nullptr) != 0) return damaged();
  Image narrow(step);
  // A grey picture is widened to three bands; extra bands are dropped.
  if (narrow.image->Bands == 1) {
    VipsImage* bands_in[3] = {narrow.image, narrow.image, narrow.image};
    if (vips_bandjoin(bands_in, &step, 3, nullptr) != 0) return damaged();
    narrow = Image(step);
  } else if (narrow.image->Bands > 3) {
    if (vips_extract_band(narrow.image, &step, 0, "n", 3, nullptr) != 0) return damaged();
    narrow = Image(step);
  }
  Flat flat;
  flat.width = narrow.image->Xsize;
  flat.height = narrow.image->Ysize;
  std::size_t size = 0;
  // The steps above mostly build a pipeline; this call pulls the pixels through it, so damage deep
  // in the file may first show here. The buffer belongs to GLib and is freed once copied.
  auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(narrow.image, &size));
  if (!pixels) return damaged();
  flat.rgb.assign(pixels, pixels + size);
  g_free(pixels);
  return flat;
}

// Tries one side length at each quality and stores the first JPEG within `limit` in `fitted`. A
// returned string means the library failed; nullopt covers both success and nothing fitting, so
// the caller must look at `fitted`. `smallest` keeps the least size reached, from which fit works
// out its next step.
std::optional<std::string> encode_pass(const Flat& flat, int target, std::uint64_t limit,
                                       std::optional<Jpeg>& fitted, std::uint64_t& smallest) {
  // Wraps the vector's memory without copying it, so `flat` must stay alive and unchanged while
  // this image is in use.
  Image full(vips_image_new_from_memory(flat.rgb.data(), flat.rgb.size(), flat.width, flat.height, 3,
                                        VIPS_FORMAT_UCHAR));
  if (!full.image) return "could not write the JPEG (" + vips_failure() + ")";
  Image sized;
  const int longer = std::max({flat.width, flat.height, 1});
  if (target < longer) {
    // Multiplies in 64 bits before dividing, and rounds down. At target 1000, 1568×882 becomes
    // 1000×562. The lower bound of 1 matters for thin pictures: at target 16, a 1568×2 one would
    // otherwise get height 0.
    const int width = std::max(1, int(std::int64_t(target) * flat.width / longer));
    const int height = std::max(1, int(std::int64_t(target) * flat.height / longer));
    VipsImage* out = nullptr;
    if (vips_resize(full.image, &out, double(width) / flat.width, "vscale", double(height) / flat.height,
                    "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
      return "could not write the JPEG (" + vips_failure() + ")";
    sized = Image(out);
  } else {
    sized = std::move(full);
  }
  for (int quality : kQualities) {
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_jpegsave_buffer(sized.image, &buffer, &length, "Q", quality, "interlace", FALSE, "strip", TRUE,
                             nullptr) != 0)
      return "could not write the JPEG (" + vips_failure() + ")";
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    smallest = std::min<std::uint64_t>(smallest, length);
    if (length <= limit) {
      fitted = Jpeg{std::move(bytes), sized.image->Xsize, sized.image->Ysize};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The fitted JPEG, or the reason the picture is left out.
std::variant<Jpeg, std::string> fit(const std::string& bytes, std::uint64_t limit) {
  start_vips();
  auto decoded = decode_flat(bytes, kFirstSide);
  if (auto* reason = std::get_if<std::string>(&decoded)) return *reason;
  const Flat& flat = std::get<Flat>(decoded);
  const int longer = std::max(flat.width, flat.height);
  // Starts at the picture's own size when that is smaller, so nothing is enlarged.
  int target = std::min(std::max(longer, 1), kFirstSide);
  for (;;) {
    std::optional<Jpeg> fitted;
    std::uint64_t smallest = UINT64_MAX;
    if (auto failure = encode_pass(flat, target, limit, fitted, smallest)) return *failure;
    if (fitted) return std::move(*fitted);
    if (target <= kSmallestSide)
      return "it is still larger than " + std::to_string(limit) + " bytes at its smallest";
    // JPEG size grows roughly with area, so the side is scaled by the square root of the size
    // ratio, less 5 percent. With a limit of 102400 and a smallest result of 204800, the factor is
    // about 0.672 and 1568 becomes 1053. The cap of 0.9 makes each round shrink the target
    // noticeably, so the loop ends.
    const double factor = std::min(0.9, 0.95 * std::sqrt(double(limit) / double(smallest)));
    target = int(std::floor(target * factor));
    // Lands on 16 exactly, which gives one last try at the smallest side before the check above
    // gives up.
    if (target < 17) target = kSmallestSide;
  }
}

}  // namespace

nlohmann::json fetch_fit_picture(nlohmann::json answer, std::uint64_t limit_bytes, bool wants_base64) {
  std::string type;
  if (auto headers = answer.find("headers"); headers != answer.end() && headers->is_object())
    if (auto value = headers->find("content-type"); value != headers->end() && value->is_string())
      type = ascii_lower(value->get<std::string>());
  // SVG is markup, so it goes the way of text bodies.
  const bool picture = type.starts_with("image/") && !type.starts_with("image/svg");

  std::string bytes;
  // A body that is missing or doesn't decode leaves `bytes` empty; for a picture that passes the
  // size check below, and the body is returned as it came.
  if (auto body = answer.find("body"); body != answer.end() && body->is_string())
    if (auto decoded = decode_base64(body->get<std::string>())) bytes = std::move(*decoded);

  if (!picture) {
    if (!wants_base64) answer["body"] = utf8_lossy(bytes);
    return answer;
  }
  answer["encoding"] = "base64";
  if (bytes.size() <= limit_bytes) return answer;

  const std::string kb = std::to_string(limit_bytes / 1024);
  auto result = fit(bytes, limit_bytes);
  if (auto* reason = std::get_if<std::string>(&result)) {
    // The body is emptied but the headers stay as the server sent them; the note carries the
    // reason.
    answer["body"] = "";
    answer["image"] = {{"original_bytes", bytes.size()},
                       {"note", "Left out: " + *reason + ", and web pictures are limited to " + kb +
                                    " KB (set in Settings)."}};
    return answer;
  }
  const Jpeg& jpeg = std::get<Jpeg>(result);
  answer["body"] = encode_base64(jpeg.bytes);
  if (!answer["headers"].is_object()) answer["headers"] = nlohmann::json::object();
  // The server's type and length described the original bytes, so both are replaced to match the
  // new body.
  answer["headers"]["content-type"] = "image/jpeg";
  answer["headers"]["content-length"] = std::to_string(jpeg.bytes.size());
  answer["image"] = {{"original_bytes", bytes.size()},
                     {"bytes", jpeg.bytes.size()},
                     {"width", jpeg.width},
                     {"height", jpeg.height},
                     {"note", "Scaled down and re-encoded as a JPEG to fit the " + kb +
                                  " KB limit for web pictures (set in Settings)."}};
  return answer;
}

}  // namespace doskel::app::tools

#include "core/theme/theme_logo.hpp"

#include <array>

#include "base/text/ascii.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::theme {
namespace {

void remove_all(std::string& text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
}

const char* raster_type(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return nullptr;
}

}  // namespace

Result<void> check_svg_logo(std::string_view text) {
  std::string svg = ascii_lower(trim_unicode_space(text));
  if (!(svg.starts_with("<svg") || svg.starts_with("<?xml")) || !svg.ends_with("</svg>"))
    return fail("The SVG logo must be one complete <svg>…</svg> element.");
  // Namespace declarations name the W3C's address without fetching it.
  remove_all(svg, "http://www.w3.org/");
  static constexpr std::array<std::string_view, 10> kForbidden{"<script",  "<foreignobject", "<iframe",
                                                               "<image",   "javascript:",    "http://",
                                                               "https://", "@import",        "<!entity",
                                                               "<!doctype"};
  for (std::string_view found : kForbidden)
    if (svg.find(found) != std::string::npos)
      return fail("The SVG logo must be self-contained: remove `" + std::string(found) + "`.");
  return {};
}

Result<std::string> logo_data_url(std::string_view bytes) {
  if (bytes.size() > kLogoByteLimit)
    return fail("The logo is " + std::to_string(bytes.size() / 1024) +
                " KB; the limit is 500 KB. Use a smaller image or an SVG.");
  std::string type;
  if (const char* raster = raster_type(bytes)) {
    type = raster;
  } else {
    if (!is_valid_utf8(bytes)) return fail("The logo is not a PNG, JPEG, GIF, WebP or SVG image.");
    if (auto checked = check_svg_logo(bytes); !checked) return fail(checked.error());
    type = "image/svg+xml";
  }
  return "data:" + type + ";base64," + encode_base64(bytes);
}

}  // namespace doskel::core::theme

#include "core/theme/custom_theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/text/ascii.hpp"
#include "base/text/base64.hpp"
#include "base/text/hex.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/theme/theme_logo.hpp"

namespace doskel::core::theme {
namespace {

constexpr std::size_t kNameLimit = 40;
constexpr std::size_t kAboutLimit = 200;
constexpr std::size_t kFontByteLimit = 200;
constexpr std::int64_t kMaxRadius = 32;
constexpr std::int64_t kDefaultRadius = 12;
constexpr double kDefaultLogoOpacity = 0.9;

constexpr std::array<const char*, 9> kPaletteKeys{"bg",     "surface", "surface_2", "fg",    "muted",
                                                  "border", "accent",  "accent_fg", "danger"};

const Json& key_of(const Json& object, const char* key) {
  static const Json missing;
  if (!object.is_object()) return missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

bool is_theme_colour(std::string_view value) {
  if (value.empty() || value.front() != '#') return false;
  const std::string_view digits = value.substr(1);
  if (digits.size() != 3 && digits.size() != 6) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return is_hex_digit(c); });
}

// Whole numbers within the signed 64-bit range are clamped; anything else,
// fractions included, takes the default.
std::int64_t normalize_radius(const Json& value) {
  std::int64_t radius = kDefaultRadius;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return kDefaultRadius;
    radius = std::int64_t(n);
  } else if (value.is_number_integer()) {
    radius = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) return kDefaultRadius;
    radius = std::int64_t(d);
  } else {
    return kDefaultRadius;
  }
  return std::clamp<std::int64_t>(radius, 0, kMaxRadius);
}

std::string colour_or_grey(const Json& palette, const char* key) {
  const Json& value = key_of(palette, key);
  return value.is_string() ? value.get<std::string>() : std::string("#808080");
}

}  // namespace

Result<Json> normalize_theme_palette(const Json& value, std::string_view palette) {
  Json out = Json::object();
  for (const char* key : kPaletteKeys) {
    const Json& colour = key_of(value, key);
    const std::string label = "`" + std::string(palette) + "." + key + "`";
    if (colour.is_null()) {
      if (std::string_view(key) == "danger") {
        out[key] = kDefaultDanger;
        continue;
      }
      return fail(label + " is missing.");
    }
    const std::string text = colour.is_string()
                                 ? std::string(trim_unicode_space(colour.get_ref<const std::string&>()))
                                 : std::string();
    if (!is_theme_colour(text))
      return fail(label + " must be a hex color like #e61a27, got \"" + text + "\".");
    out[key] = ascii_lower(text);
  }
  return out;
}

Result<std::string> normalize_font_list(const Json& input, const char* key, std::string_view fallback) {
  const Json& value = key_of(input, key);
  std::string font(value.is_string() ? trim_unicode_space(value.get_ref<const std::string&>())
                                     : std::string_view());
  if (font.empty()) font = fallback;
  if (font.size() > kFontByteLimit || !design::is_plain_font_family(font))
    return fail("`" + std::string(key) + "` must be a plain CSS font-family list.");
  return font;
}

Result<Json> normalize_custom_theme(const Json& input) {
  const std::string name = design::clean_text(key_of(input, "name"), kNameLimit);
  if (name.empty()) return fail("Missing `name`.");
  const std::string about = design::clean_text(key_of(input, "about"), kAboutLimit);

  const Json& light_input = key_of(input, "light");
  if (!light_input.is_object()) return fail("Missing `light` palette.");
  TRY(light, normalize_theme_palette(light_input, "light"));
  const Json& dark_input = key_of(input, "dark");
  Json dark = light;
  if (dark_input.is_object()) {
    TRY(checked_dark, normalize_theme_palette(dark_input, "dark"));
    dark = std::move(checked_dark);
  }

  TRY(font, normalize_font_list(input, "font", kDefaultFont));
  TRY(display_font, normalize_font_list(input, "display_font", font));
  TRY(mono_font, normalize_font_list(input, "mono_font", kDefaultMonoFont));
  const std::int64_t radius = normalize_radius(key_of(input, "radius"));

  std::string shadow = "soft";
  if (const Json& value = key_of(input, "shadow"); value.is_string()) {
    shadow = value.get<std::string>();
    if (shadow != "none" && shadow != "soft" && shadow != "strong")
      return fail("`shadow` must be none, soft or strong, got \"" + shadow + "\".");
  }

  Json logo = nullptr;
  if (const Json& svg = key_of(input, "logo_svg"); svg.is_string()) {
    const std::string_view text = trim_unicode_space(svg.get_ref<const std::string&>());
    if (!text.empty()) {
      TRY(url, logo_data_url(text));
      logo = std::move(url);
    }
  }

  double logo_opacity = kDefaultLogoOpacity;
  if (const Json& value = key_of(input, "logo_opacity"); value.is_number())
    logo_opacity = std::clamp(value.get<double>(), 0.1, 1.0);

  Json out = Json::object();
  out["name"] = name;
  out["about"] = about;
  out["light"] = light;
  out["dark"] = dark;
  out["font"] = font;
  out["display_font"] = display_font;
  out["mono_font"] = mono_font;
  out["radius"] = radius;
  out["shadow"] = shadow;
  out["logo"] = logo;
  out["logo_opacity"] = logo_opacity;
  out["swatch"] = theme_swatch_svg(light, dark);
  return out;
}

std::string custom_theme_id(std::string_view name) {
  std::string slug;
  bool gap = false;
  for (char c : name) {
    c = ascii_lower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += c;
    } else {
      gap = true;
    }
  }
  return "custom-" + (slug.empty() ? std::string("theme") : slug);
}

std::string theme_swatch_svg(const Json& light, const Json& dark) {
  static constexpr std::array<const char*, 7> kStrip{"bg", "surface", "surface_2", "muted",
                                                     "fg", "accent",  "danger"};
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 84 36\" width=\"84\" height=\"36\">"
      "<defs><clipPath id=\"r\"><rect width=\"84\" height=\"36\" rx=\"6\"/></clipPath></defs>"
      "<g clip-path=\"url(#r)\">";
  for (const auto& [palette, y] : {std::pair<const Json*, int>{&light, 0}, {&dark, 18}}) {
    int x = 0;
    for (const char* key : kStrip) {
      svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
             "\" width=\"12\" height=\"18\" fill=\"" + colour_or_grey(*palette, key) + "\"/>";
      x += 12;
    }
  }
  svg += "</g><rect x=\".5\" y=\".5\" width=\"83\" height=\"35\" rx=\"5.5\" fill=\"none\" stroke=\"" +
         colour_or_grey(light, "border") + "\"/></svg>";
  return "data:image/svg+xml;base64," + encode_base64(svg);
}

}  // namespace doskel::core::theme

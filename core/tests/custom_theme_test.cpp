/*
 * Checks how theme input supplied as JSON is turned into a stored theme or refused with one
 * message. `palette` and `theme` build a spec that passes, and each case then changes one part of
 * it, so a failure points at a single rule. Refusals are compared by their full wording, which
 * makes the message text and the order of the checks part of what is fixed here. The logo and
 * swatch tests then follow image bytes and palettes into `data:` URLs, and the generated swatch
 * must pass the same SVG check as a supplied logo.
 */
#include "core/theme/custom_theme.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/theme/theme_logo.hpp"

namespace doskel::core::theme {
namespace {

// Only the accent varies, so a test can put a bad value in one place or tell the light palette
// from the dark one by that colour alone.
Json palette(std::string accent = "#e61a27") {
  return Json{{"bg", "#ffffff"},  {"surface", "#fafafa"},   {"surface_2", "#f0f0f0"},
              {"fg", "#111111"},  {"muted", "#666666"},     {"border", "#dddddd"},
              {"accent", accent}, {"accent_fg", "#ffffff"}, {"danger", "#cc0000"}};
}

// Applies `changes` on top of a spec that passes. A null value removes its key instead of storing
// null, so `theme({{"dark", nullptr}})` yields a spec without any `dark`; a present null can't be
// tested through this helper.
Json theme(Json changes = Json::object()) {
  Json spec{{"name", "Harbour"}, {"light", palette()}, {"dark", palette("#00aaff")}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_null())
      spec.erase(key);
    else
      spec[key] = value;
  }
  return spec;
}

// Folds success and failure into one string so that a table can list accepted and refused specs
// side by side.
std::string outcome(const Json& spec) {
  auto result = normalize_custom_theme(spec);
  return result ? std::string("ok") : result.error().message;
}

TEST(CustomThemeNormalising, RefusesWithTheFirstProblem) {
  Json no_dark_accent = palette();
  no_dark_accent.erase("accent");
  // Four digits are a valid CSS colour with alpha, but the theme rules refuse them; three digits
  // pass, as the next test shows.
  Json four_digits = palette("#abcd");
  struct Case {
    const char* what;
    Json spec;
    std::string expected;
  } cases[] = {
      {"spaces-only name", theme({{"name", "   "}}), "Missing `name`."},
      {"no light palette", theme({{"light", nullptr}}), "Missing `light` palette."},
      {"light not an object", theme({{"light", "blue"}}), "Missing `light` palette."},
      {"dark accent missing", theme({{"dark", no_dark_accent}}), "`dark.accent` is missing."},
      {"four digits", theme({{"light", four_digits}}),
       "`light.accent` must be a hex color like #e61a27, got \"#abcd\"."},
      {"no hash", theme({{"light", palette("e61a27")}}),
       "`light.accent` must be a hex color like #e61a27, got \"e61a27\"."},
      {"letter beyond f", theme({{"light", palette("#abg")}}),
       "`light.accent` must be a hex color like #e61a27, got \"#abg\"."},
      {"shadow is case-sensitive", theme({{"shadow", "Soft"}}),
       "`shadow` must be none, soft or strong, got \"Soft\"."},
      {"font with a brace", theme({{"font", "Inter; } body {"}}),
       "`font` must be a plain CSS font-family list."},
      {"mono font too long", theme({{"mono_font", std::string(201, 'a')}}),
       "`mono_font` must be a plain CSS font-family list."},
      {"svg logo with a script", theme({{"logo_svg", "<svg><script>x</script></svg>"}}),
       "The SVG logo must be self-contained: remove `<script`."},
      {"all fine", theme(), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.spec), c.expected) << c.what;
}

TEST(CustomThemeNormalising, FillsDefaultsClampsAndLowerCases) {
  // Upper case is lowered but the short form is kept: `#ABC` becomes `#abc`, not `#aabbcc`.
  Json light = palette("#ABC");
  light.erase("danger");
  // The name is trimmed before it is cut. Cutting the 43 characters to 40 first would keep the
  // leading space and leave only 39 letters after trimming.
  auto result = normalize_custom_theme(theme({{"name", " " + std::string(41, 'n') + " "},
                                              {"light", light},
                                              {"dark", nullptr},
                                              {"font", "Georgia, serif"}}));
  ASSERT_TRUE(result) << result.error().message;
  const Json& t = *result;
  EXPECT_EQ(t["name"], std::string(40, 'n'));
  // Normalising assigns no id; that comes from `custom_theme_id`, a separate call.
  EXPECT_FALSE(t.contains("id"));
  EXPECT_EQ(t["about"], "");
  EXPECT_EQ(t["light"]["accent"], "#abc");
  EXPECT_EQ(t["light"]["danger"], "#d92d20");
  // A missing dark palette takes over the finished light one, with the lowered accent and the
  // filled-in `danger`, not the raw input.
  EXPECT_EQ(t["dark"], t["light"]);
  // The display font follows the given `font`, while the mono font keeps its own default.
  EXPECT_EQ(t["display_font"], "Georgia, serif");
  EXPECT_EQ(t["mono_font"], kDefaultMonoFont);
  EXPECT_EQ(t["shadow"], "soft");
  EXPECT_TRUE(t["logo"].is_null());
  EXPECT_DOUBLE_EQ(t["logo_opacity"].get<double>(), 0.9);
  EXPECT_TRUE(t["swatch"].get<std::string>().starts_with("data:image/svg+xml;base64,"));

  EXPECT_EQ((*normalize_custom_theme(theme()))["font"], kDefaultFont);
  // Zero counts as a given value: it is raised to the lower bound 0.1 and doesn't fall back to the
  // default 0.9.
  EXPECT_DOUBLE_EQ((*normalize_custom_theme(theme({{"logo_opacity", 0}})))["logo_opacity"].get<double>(),
                   0.1);
}

TEST(CustomThemeNormalising, RadiusIsAClampedWholeNumber) {
  // Whole numbers are clamped to 0 through 32, so 40 gives 32 and -3 gives 0. Anything else gives
  // the default 12: a fraction, a numeric string, or a missing key, which is what the null becomes
  // in `theme`. The largest unsigned 64-bit value also gives 12; converted to a signed number it
  // would turn into -1 and be clamped to 0.
  struct Case {
    Json radius;
    std::int64_t expected;
  } cases[] = {{40, 32}, {-3, 0}, {7.5, 12}, {"8", 12}, {0, 0}, {18446744073709551615ull, 12}, {nullptr, 12}};
  for (const auto& c : cases) {
    auto result = normalize_custom_theme(theme({{"radius", c.radius}}));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["radius"].get<std::int64_t>(), c.expected) << c.radius.dump();
  }
}

// Each run of other characters becomes one hyphen and hyphens at the ends go, so names that differ
// only in case or punctuation share an id. A name that leaves nothing gets the fixed
// `custom-theme`.
TEST(CustomThemeId, IsTheNamesSlug) {
  EXPECT_EQ(custom_theme_id("My Theme!"), "custom-my-theme");
  EXPECT_EQ(custom_theme_id("my theme"), "custom-my-theme");
  EXPECT_EQ(custom_theme_id("--Sun  & Sea 2--"), "custom-sun-sea-2");
  EXPECT_EQ(custom_theme_id("!?—"), "custom-theme");
}

TEST(ThemeLogo, RefusesLargeOrUnknownBytesAndNamesTypes) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // Kilobytes are 1024 bytes, rounded down in the message: 600000 / 1024 is 585.9, shown as 585.
  // The limit of 500 KB is 512000 bytes, and exactly that size is still accepted below.
  EXPECT_EQ(logo_data_url(png + std::string(600000 - 8, 'x')).error().message,
            "The logo is 585 KB; the limit is 500 KB. Use a smaller image or an SVG.");
  EXPECT_TRUE(logo_data_url(png + std::string(512000 - 8, 'x')).has_value());
  // The type comes from the leading bytes alone. The WebP sample needs an explicit length because
  // a plain literal would end at its first zero byte.
  struct Case {
    std::string bytes;
    std::string prefix;
  } cases[] = {
      {png + "rest", "data:image/png;base64,iVBORw0KGgpyZXN0"},
      {"\xff\xd8\xff\xe0", "data:image/jpeg;base64,"},
      {"GIF89a...", "data:image/gif;base64,"},
      {"GIF87a...", "data:image/gif;base64,"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "data:image/webp;base64,"},
      {"<svg viewBox=\"0 0 1 1\"></svg>", "data:image/svg+xml;base64,"},
  };
  for (const auto& c : cases) {
    auto url = logo_data_url(c.bytes);
    ASSERT_TRUE(url.has_value()) << c.prefix << ": " << url.error().message;
    EXPECT_TRUE(url->starts_with(c.prefix)) << *url;
  }
  // Twelve bytes are too few for WebP, so they are read as (bad) SVG text.
  EXPECT_EQ(logo_data_url(std::string("RIFF\0\0\0\0WEBP", 12)).error().message,
            "The SVG logo must be one complete <svg>…</svg> element.");
  // These two bytes are not valid UTF-8, so they get the general message and not the one about SVG
  // text.
  EXPECT_EQ(logo_data_url("\xc3\x28").error().message,
            "The logo is not a PNG, JPEG, GIF, WebP or SVG image.");
}

TEST(ThemeLogo, SvgMustBeSelfContained) {
  struct Case {
    std::string svg;
    std::string expected;
  } cases[] = {
      {"<svg><circle/>", "The SVG logo must be one complete <svg>…</svg> element."},
      {"<div><svg></svg>", "The SVG logo must be one complete <svg>…</svg> element."},
      {"<svg><IMAGE href=\"https://x\"/><style>@import url(a)</style></svg>",
       "The SVG logo must be self-contained: remove `<image`."},
      {"<svg><style>@import 'https://a/b.css';</style></svg>",
       "The SVG logo must be self-contained: remove `https://`."},
      {"<svg><style>@import 'b.css';</style></svg>",
       "The SVG logo must be self-contained: remove `@import`."},
      {"<?xml version=\"1.0\"?><!DOCTYPE svg><svg></svg>",
       "The SVG logo must be self-contained: remove `<!doctype`."},
      {"<svg><a href=\"javascript:x\"/><foreignObject/></svg>",
       "The SVG logo must be self-contained: remove `<foreignobject`."},
      {"  <svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><path "
       "d=\"M0 0\"/>"
       "</svg>\n",
       "ok"},
      {"<svg xmlns=\"http://www.w3.org.evil.example/x\"></svg>",
       "The SVG logo must be self-contained: remove `http://`."},
  };
  for (const auto& c : cases) {
    auto result = check_svg_logo(c.svg);
    EXPECT_EQ(result ? std::string("ok") : result.error().message, c.expected) << c.svg;
  }
}

// Collects six bits per character and emits a byte once eight are there. For `TWE=`, `T` and `W`
// give 12 bits, so `M` comes out and 4 remain; `E` makes 10, so `a` comes out and the last 2
// padding bits are dropped. The `=` is outside the alphabet and ends the loop.
std::string decode_base64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) break;
    // Bits already emitted may stay in the upper part or be shifted out; the mask below keeps them
    // out of the next byte.
    bits = (bits << 6) | unsigned(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xff);
    }
  }
  return out;
}

TEST(ThemeSwatch, DrawsBothPalettesAndTheBorder) {
  Json light = palette();
  // Leaves one colour out to show that the swatch draws a grey `#808080` in its place and doesn't
  // fail.
  light.erase("muted");
  const std::string url = theme_swatch_svg(light, palette("#00aaff"));
  const std::string prefix = "data:image/svg+xml;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  const std::string svg = decode_base64(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 84 36\"")) << svg;
  // The swatch carries an `xmlns` address itself, so this also relies on the namespace exemption
  // in `check_svg_logo`.
  EXPECT_TRUE(check_svg_logo(svg).has_value());
  EXPECT_NE(svg.find("<rect x=\"36\" y=\"0\" width=\"12\" height=\"18\" fill=\"#808080\"/>"),
            std::string::npos);
  // Bars at y 0 show the light palette and bars at y 18 the dark one; `#00aaff` occurs only as the
  // dark accent.
  EXPECT_NE(svg.find("<rect x=\"60\" y=\"18\" width=\"12\" height=\"18\" fill=\"#00aaff\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("rx=\"5.5\" fill=\"none\" stroke=\"#dddddd\"/></svg>"), std::string::npos);
}

}  // namespace
}  // namespace doskel::core::theme

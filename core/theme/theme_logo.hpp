// A theme's brand mark: a raster image known by its signature, or an SVG that
// can reach nothing outside itself. The mark is only ever drawn as a picture,
// where an SVG's scripts do not run; the checks keep it self-contained too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::core::theme {

inline constexpr std::size_t kLogoByteLimit = 512000;

// Nothing, or why the SVG text is not a self-contained mark.
Result<void> check_svg_logo(std::string_view text);

// The bytes as a "data:<type>;base64,…" URL, or why they are not a logo.
Result<std::string> logo_data_url(std::string_view bytes);

}  // namespace doskel::core::theme

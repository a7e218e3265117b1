// A custom theme: a name, two palettes of nine colours, three font lists, a
// corner radius, a shadow strength, an optional brand mark and a swatch. It
// is designed by the model, so every field is checked here before any of it
// can become CSS; the texts of the refusals go back to the model as they are.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/design/design_system.hpp"

namespace doskel::core::theme {

using Json = core::design::Json;

inline constexpr const char* kDefaultDanger = "#d92d20";
inline constexpr const char* kDefaultFont =
    "system-ui, -apple-system, \"Segoe UI\", Roboto, Arial, sans-serif";
inline constexpr const char* kDefaultMonoFont = "ui-monospace, Menlo, Consolas, monospace";

// The nine colours of a palette, lower-cased; `danger` defaults, the others
// are required. `palette` names the palette in the refusal texts.
Result<Json> normalize_theme_palette(const Json& value, std::string_view palette);

// The font list under `key`, or `fallback` when it is missing, not a text or
// empty; refused unless it is a plain family list of at most 200 bytes.
Result<std::string> normalize_font_list(const Json& input, const char* key, std::string_view fallback);

// The model's theme as kept, without `id`, or the text of the first problem.
Result<Json> normalize_custom_theme(const Json& input);

// "custom-" and the lower-cased name's a-z/0-9 runs joined by single hyphens;
// "custom-theme" when nothing is left.
std::string custom_theme_id(std::string_view name);

// A picture of both palettes, 84 × 36, as a data URL.
std::string theme_swatch_svg(const Json& light, const Json& dark);

}  // namespace doskel::core::theme

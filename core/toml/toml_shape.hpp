// A look at TOML text from outside (the settings file, connector manifests)
// before the TOML parser gets it. The parser descends once per part of a
// dotted key, so a key of tens of thousands of parts ends the program inside
// it; real files never need more than a few.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace doskel::core {

// Most dots a line may hold outside strings and comments. A dotted key and
// an inline table never span lines, so this bounds how many parts a key has.
inline constexpr int kMaxDotsPerLine = 64;
// Deepest nesting of arrays and inline tables.
inline constexpr int kMaxNesting = 32;

// Fails when the text has a line with more dots, or nests deeper, than
// these; everything else is left to the parser.
Result<void> check_toml_shape(std::string_view text);

}  // namespace doskel::core

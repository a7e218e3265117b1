// ASCII-only case mapping and case-blind comparison, for protocol tokens
// (schemes, hosts, header names, methods, file endings) where Unicode rules
// would be wrong: other bytes, UTF-8 included, pass through unchanged. For
// text a person wrote, use text/case.hpp. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace doskel {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal once both sides are ASCII lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

// Starts with `prefix`, ASCII case ignored.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace doskel

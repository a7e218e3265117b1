// ASCII-only case mapping, case-blind comparison and white space, for
// protocol tokens (schemes, hosts, header names, methods, file endings) and
// markup where Unicode rules would be wrong: other bytes, UTF-8 included,
// pass through unchanged. For text a person wrote, use text/case.hpp and
// text/utf8.hpp. Pure functions; any thread. The one-character ones and the
// trim are inline, so a helper program that links nothing of ours can use
// them too.
#pragma once

#include <string>
#include <string_view>

namespace doskel {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Space, tab, line feed, vertical tab, form feed or carriage return.
constexpr bool ascii_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Space, tab, line feed or carriage return: the white space JSON allows
// between tokens.
constexpr bool json_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ASCII white space removed at both ends.
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && ascii_is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal once both sides are ASCII lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

// Starts with `prefix`, ASCII case ignored.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace doskel

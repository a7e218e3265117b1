#include "app/shell/font_stacks.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "base/text/ascii.hpp"

namespace doskel::app {
namespace {

constexpr std::array<std::string_view, 4> kStackProperties = {"font-family", "--font", "--mono", "--serif"};

// Generic families and CSS-wide keywords: the engine never skips them.
constexpr std::array<std::string_view, 13> kKeywords = {
    "serif", "sans-serif", "sans",    "monospace", "cursive", "fantasy", "emoji",
    "math",  "fangsong",   "inherit", "initial",   "unset",   "revert"};

// The system keywords the lookup decides on like families.
constexpr std::array<std::string_view, 2> kSystemKeywords = {"system-ui", "-apple-system"};

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The family an item of a stack names, when it is a plain name the engine
// looks up: a quoted string without escapes, identifiers that are no
// keyword, or a system keyword. Anything else is left alone.
std::optional<std::string> plain_family(std::string_view item) {
  if (item.size() >= 2 && (item.front() == '"' || item.front() == '\'')) {
    if (item.back() != item.front()) return std::nullopt;
    const std::string_view inner = item.substr(1, item.size() - 2);
    if (inner.empty() || inner.find_first_of("\\\"'") != std::string_view::npos) return std::nullopt;
    const std::string lower = ascii_lower(inner);
    if (lower.starts_with("-") || lower.starts_with("ui-")) return std::nullopt;
    return std::string(inner);
  }
  // Identifiers separated by single spaces, the way the sheets write
  // unquoted names such as Segoe UI.
  std::string family;
  bool space = false;
  for (const char c : item) {
    if (c == ' ') {
      space = true;
      continue;
    }
    if (!is_name_char(c)) return std::nullopt;
    if (space && !family.empty()) family += ' ';
    space = false;
    family += c;
  }
  if (family.empty()) return std::nullopt;
  const std::string lower = ascii_lower(family);
  for (const std::string_view keyword : kSystemKeywords)
    if (lower == keyword) return family;
  if (lower.starts_with("-") || lower.starts_with("ui-") ||
      std::isdigit(static_cast<unsigned char>(lower[0])))
    return std::nullopt;
  for (const std::string_view keyword : kKeywords)
    if (lower == keyword) return std::nullopt;
  return family;
}

// One step of the walk through a quoted string: true when the character at
// `i` opens, lies in or closes one (an escaped character is stepped over
// too), so the caller reads nothing of it.
bool step_quoted(std::string_view css, std::size_t& i, char& quote) {
  const char c = css[i];
  if (!quote) {
    if (c != '"' && c != '\'') return false;
    quote = c;
  } else if (c == '\\') {
    ++i;
  } else if (c == quote) {
    quote = 0;
  }
  return true;
}

// The first of `stops` at `from` or after that stands outside quotes and
// brackets, or the end of the text.
std::size_t next_top_level(std::string_view css, std::size_t from, std::string_view stops) {
  char quote = 0;
  int depth = 0;
  for (std::size_t i = from; i < css.size(); ++i) {
    if (step_quoted(css, i, quote)) continue;
    const char c = css[i];
    if (c == '(')
      ++depth;
    else if (c == ')')
      depth = depth > 0 ? depth - 1 : 0;
    else if (depth == 0 && stops.find(c) != std::string_view::npos)
      return i;
  }
  return css.size();
}

// The end of a declaration's value: its ";" or "}", or the end of the text.
std::size_t value_end(std::string_view css, std::size_t from) { return next_top_level(css, from, ";}"); }

std::vector<std::string_view> split_items(std::string_view value) {
  std::vector<std::string_view> items;
  for (std::size_t start = 0;;) {
    const std::size_t comma = next_top_level(value, start, ",");
    items.push_back(value.substr(start, comma - start));
    if (comma == value.size()) return items;
    start = comma + 1;
  }
}

std::string as_css_string(std::string_view family) { return "\"" + std::string(family) + "\""; }

// The value as it is served, or nothing when every item stays as written
// (or none would stay).
std::optional<std::string> served_value(std::string_view value, const FontFamilyLookup& lookup) {
  if (value.find("!important") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> kept;
  bool changed = false;
  for (const std::string_view raw : split_items(value)) {
    const std::string_view item = trim_ascii_space(raw);
    const auto family = plain_family(item);
    const std::string served = family ? lookup(*family) : std::string();
    if (!family || served == *family) {
      kept.emplace_back(item);
    } else if (!served.empty()) {
      kept.push_back(as_css_string(served));
      changed = true;
    } else {
      changed = true;
    }
  }
  if (!changed || kept.empty()) return std::nullopt;
  std::string out;
  // The space that followed the colon stays.
  const std::size_t lead = value.find_first_not_of(" \t\n\r");
  out.append(value.substr(0, lead == std::string_view::npos ? 0 : lead));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += ", ";
    out += kept[i];
  }
  return out;
}

// The stack property whose name ends just before `colon`, if any: the name
// must follow the start of the text, "{", ";" or white space.
bool names_stack_property(std::string_view css, std::size_t colon) {
  std::size_t end = colon;
  while (end > 0 && std::isspace(static_cast<unsigned char>(css[end - 1]))) --end;
  for (const std::string_view property : kStackProperties) {
    if (end < property.size()) continue;
    const std::size_t start = end - property.size();
    if (css.substr(start, property.size()) != property) continue;
    if (start == 0) return true;
    const char before = css[start - 1];
    if (before == '{' || before == ';' || std::isspace(static_cast<unsigned char>(before))) return true;
  }
  return false;
}

}  // namespace

std::string served_font_stacks(std::string_view css, const FontFamilyLookup& lookup) {
  std::string out;
  out.reserve(css.size());
  std::size_t copied = 0;
  char quote = 0;
  bool comment = false;
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (comment) {
      if (c == '*' && i + 1 < css.size() && css[i + 1] == '/') {
        comment = false;
        ++i;
      }
      continue;
    }
    if (step_quoted(css, i, quote)) continue;
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      comment = true;
      ++i;
      continue;
    }
    if (c != ':' || !names_stack_property(css, i)) continue;
    const std::size_t end = value_end(css, i + 1);
    if (auto value = served_value(css.substr(i + 1, end - i - 1), lookup)) {
      out.append(css.substr(copied, i + 1 - copied));
      out += *value;
      copied = end;
    }
    i = end == css.size() ? end : end - 1;
  }
  out.append(css.substr(copied));
  return out;
}

}  // namespace doskel::app

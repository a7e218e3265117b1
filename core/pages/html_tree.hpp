// A forgiving read of an HTML document into nodes whose texts are slices of
// the input, so a page can be laid out again without being rewritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core {

struct HtmlNode {
  enum class Kind { Text, Raw, Element };
  Kind kind = Kind::Text;
  std::string_view text;  // Text and Raw
  std::string name;       // Element: the tag name, ASCII lower case
  std::vector<HtmlNode> children;
  std::string_view open;
  std::optional<std::string_view> body;  // raw-text elements only
  std::optional<std::string_view> close;
  // Worked out once when the element is complete, so laying out stays linear.
  bool inline_node = false;
};

// Keeps the tree no deeper than this many open elements.
inline constexpr std::size_t kMaxOpenElements = 200;

// The tag's name after "<" or "</", ASCII letters lowered.
std::string html_tag_name(std::string_view tag);

// One left-to-right pass; never fails.
std::vector<HtmlNode> read_html_nodes(std::string_view html);

// The white space of HTML's parsing rules (no vertical tab, no other
// Unicode spaces).
inline bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace doskel::core

// Re-indents the body of a "script" element by its brackets, or keeps the
// lines of a script that is not code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core {

// Template literals nested deeper are read as plain text.
inline constexpr int kMaxTemplateDepth = 200;
// A closing bracket looks this far down the stack for its partner.
inline constexpr std::size_t kBracketSearch = 64;
// Lines are indented at most this many levels: brackets that are never
// closed would otherwise indent each further line deeper, and a page of them
// would lay out quadratically large.
inline constexpr std::size_t kMaxScriptDepth = 200;
// Braces whose content, white space not counted, is longer break onto lines.
inline constexpr std::size_t kBraceLineBytes = 64;

// Just past the template literal that opens with the backtick at `at`.
std::size_t template_literal_end(std::string_view text, std::size_t at, int depth = 0);

// The body formatters stop adding lines once the lines they made hold more
// than `max_bytes`: a caller that finds more than it allowed knows the
// layout was cut short.
inline constexpr std::size_t kUnboundedLayout = static_cast<std::size_t>(-1);

// Where a body formatter puts its lines, one at a time, so a large body
// is never held as a list of separate strings.
class LayoutLines {
 public:
  virtual ~LayoutLines() = default;
  // `indent`, then `spaces` spaces, then `text`; an empty text is a blank
  // line, with no indent.
  virtual void add(std::string_view indent, std::size_t spaces, std::string_view text) = 0;
};

// Appends each line and a line feed to `out`, as long as `out` stays within
// `max_size` bytes; a line that would take it past is left out, and the
// lines are overflowed.
class AppendedLines final : public LayoutLines {
 public:
  explicit AppendedLines(std::string& out, std::size_t max_size = kUnboundedLayout)
      : out_(out), max_size_(max_size) {}
  void add(std::string_view indent, std::size_t spaces, std::string_view text) override;
  bool overflowed() const { return overflowed_; }

 private:
  std::string& out_;
  std::size_t max_size_;
  bool overflowed_ = false;
};

// Keeps each line as a string of its own, for callers that want a list.
class CollectedLayoutLines final : public LayoutLines {
 public:
  void add(std::string_view indent, std::size_t spaces, std::string_view text) override;
  std::vector<std::string> lines;
};

void reindent_script(std::string_view script, std::string_view indent, std::size_t max_bytes,
                     LayoutLines& lines);
std::vector<std::string> reindent_script(std::string_view script, std::string_view indent,
                                         std::size_t max_bytes = kUnboundedLayout);

// The smallest count of leading ASCII white-space bytes among non-blank
// lines. Only ASCII counts, so cutting it off never splits a character.
std::size_t common_indent(const std::vector<std::string_view>& lines);

// A script that is not code keeps its lines, shifted to `indent`.
void keep_script_lines(std::string_view script, std::string_view indent, std::size_t max_bytes,
                       LayoutLines& lines);
std::vector<std::string> keep_script_lines(std::string_view script, std::string_view indent,
                                           std::size_t max_bytes = kUnboundedLayout);

}  // namespace doskel::core

/*
 * Reads headings and markers out of block texts with line scans that hold no state between calls.
 * Block parsing combines the heading and marker readers and counts characters after the marker
 * lines are stripped, while the position scan and the stripping both track code fences so that
 * examples inside them are not taken for real headings or markers. The tool checks at the end
 * compare a parsed marker's patterns with lists of names.
 */
#include "core/prompts/prompt_block.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"

namespace doskel::core::prompts {
namespace {

constexpr std::size_t kSummaryChars = 300;

// Calls `visit(line, offset)` for every line of `text` split at "\n"; the
// line excludes its "\n". A text ending in "\n" has no empty last line.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  // "a\n\nb" gives "a" at 0, "" at 2 and "b" at 3; an empty text gives no call.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    visit(text.substr(start, stop - start), start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Indentation and whatever follows the three backticks are ignored, so opening and closing fences
// look alike and the callers simply toggle a flag. A fence left open lasts to the end of the text.
bool is_fence_line(std::string_view line) { return trim_unicode_space_start(line).starts_with("```"); }

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Splits `text` at `separator`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The result has at least one piece: "a,,b" gives "a", "" and "b", and an empty text gives one
  // empty piece.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool any_piece_equals(std::string_view value, std::string_view wanted) {
  for (std::string_view piece : split(value, ','))
    if (trim_unicode_space(piece) == wanted) return true;
  return false;
}

bool any_name_matches(std::span<const std::string> patterns, std::span<const std::string> names) {
  return std::ranges::any_of(names,
                             [&](const std::string& name) { return tool_matches_patterns(patterns, name); });
}

}  // namespace

std::optional<Heading> parse_markdown_heading(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  // "#tag" is no heading, while "##" alone is one with an empty title.
  if (hashes < line.size() && line[hashes] != ' ') return std::nullopt;
  return Heading{static_cast<int>(hashes), std::string(trim_unicode_space(line.substr(hashes)))};
}

std::optional<PromptMarker> parse_marker_comment(std::string_view line) {
  line = trim_unicode_space(line);
  // Seven bytes are the opening and closing signs together. Without this test "<!-->" would pass
  // with its two ends overlapping, and the length computed below would wrap around.
  if (line.size() < 7 || !line.starts_with("<!--") || !line.ends_with("-->")) return std::nullopt;
  const std::string_view inner = trim_unicode_space(line.substr(4, line.size() - 7));
  PromptMarker marker;
  bool marked = false;
  // "<!-- tools: a, b; mode: auto -->" yields the tools "a" and "b" and sets the mode flag.
  // Repeated keys add up: tools are appended and a flag once set stays set.
  for (std::string_view item : split(inner, ';')) {
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim_unicode_space(item.substr(0, colon));
    const std::string_view value = item.substr(colon + 1);
    if (key == "tools") {
      for (std::string_view piece : split(value, ',')) {
        piece = trim_unicode_space(piece);
        if (!piece.empty()) marker.tools.emplace_back(piece);
      }
    } else if (key == "mode") {
      marker.mode_auto = marker.mode_auto || any_piece_equals(value, "auto");
    } else if (key == "screen") {
      marker.screen_windows = marker.screen_windows || any_piece_equals(value, "windows");
    } else if (key != "when") {
      // Skips the line that sets the mark, so a comment with unknown keys alone stays an ordinary
      // comment. The key "when" does reach it, though its value is not stored.
      continue;
    }
    marked = true;
  }
  if (!marked) return std::nullopt;
  return marker;
}

std::optional<PromptBlock> parse_prompt_block(std::string_view text) {
  const std::size_t first_end = text.find('\n');
  auto heading = parse_markdown_heading(text.substr(0, first_end));
  if (!heading) return std::nullopt;
  PromptBlock block{std::move(heading->title), heading->level, std::nullopt, 0};
  if (first_end != std::string_view::npos) {
    const std::string_view rest = text.substr(first_end + 1);
    // When the second line is no marker this stays none, even if a marker comment stands further
    // down.
    block.marker = parse_marker_comment(rest.substr(0, rest.find('\n')));
  }
  // The count includes the heading line and is in characters, not bytes.
  block.chars = utf8_length(strip_marker_comments(text));
  return block;
}

std::vector<HeadingPosition> block_headings(std::string_view text) {
  std::vector<HeadingPosition> headings;
  bool in_fence = false;
  for_each_line(text, [&](std::string_view line, std::size_t offset) {
    line = without_line_end(line);
    if (is_fence_line(line)) {
      in_fence = !in_fence;
      return;
    }
    if (in_fence) return;
    if (auto heading = parse_markdown_heading(line)) headings.push_back({offset, heading->level});
  });
  return headings;
}

std::optional<std::string> heading_title_at(std::string_view text, std::size_t offset) {
  // An offset equal to the size is allowed and reads as an empty line, which is no heading. Fences
  // are not considered here.
  if (offset > text.size()) return std::nullopt;
  const std::string_view rest = text.substr(offset);
  auto heading = parse_markdown_heading(without_line_end(rest.substr(0, rest.find('\n'))));
  if (!heading) return std::nullopt;
  return std::move(heading->title);
}

std::pair<std::optional<std::string>, int> block_heading_info(std::string_view text) {
  const auto headings = block_headings(text);
  // A heading further down does not count, since the text before it would have no title.
  if (headings.empty() || headings.front().offset != 0) return {std::nullopt, 0};
  return {heading_title_at(text, 0), headings.front().level};
}

std::string block_summary(std::string_view text) {
  std::vector<std::string_view> collected;
  bool first = true;
  bool done = false;
  for_each_line(text, [&](std::string_view raw, std::size_t) {
    // Drops the first line whatever it holds. The line walk cannot be stopped early, so once done
    // the remaining lines are passed over.
    if (std::exchange(first, false) || done) return;
    const std::string_view line = trim_unicode_space(raw);
    if (line.size() > 3 && line.starts_with("<!--")) return;
    if (line.empty()) {
      // Blank lines before the paragraph are skipped; the first one after it ends the summary.
      done = !collected.empty();
      return;
    }
    if (line.starts_with('#')) {
      done = true;
      return;
    }
    collected.push_back(line);
  });
  std::string joined;
  for (std::string_view line : collected) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  std::erase(joined, '`');
  // Exactly 300 characters are returned whole; 301 become 300 and the ellipsis, cut by characters
  // so that none is split.
  if (utf8_length(joined) <= kSummaryChars) return joined;
  std::string cut(utf8_prefix(joined, kSummaryChars));
  cut += "…";
  return cut;
}

std::string strip_marker_comments(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool in_fence = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The line keeps its line feed here, so dropping a marker removes the whole line and leaves no
    // blank one behind.
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, stop - start);
    start = stop;
    if (is_fence_line(line)) {
      in_fence = !in_fence;
    } else if (!in_fence && parse_marker_comment(line)) {
      continue;
    }
    kept += line;
  }
  return kept;
}

bool tool_matches_patterns(std::span<const std::string> patterns, std::string_view name) {
  return std::ranges::any_of(patterns, [&](std::string_view pattern) {
    // "web_*" matches "web_search" and also "web_" itself; a lone "*" matches every name. A star
    // elsewhere in a pattern is an ordinary character.
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
  });
}

bool block_tools_none_offered(const PromptBlock& block, std::span<const std::string> names) {
  // A block that lists no tools depends on none, so it is not reported even when no names are
  // given. With tools listed, an empty list of names gives true.
  if (!block.marker || block.marker->tools.empty()) return false;
  return !any_name_matches(block.marker->tools, names);
}

bool block_tools_any_listed(const PromptBlock& block, std::span<const std::string> used,
                            std::span<const std::string> wanted) {
  if (!block.marker) return false;
  return any_name_matches(block.marker->tools, used) || any_name_matches(block.marker->tools, wanted);
}

}  // namespace doskel::core::prompts

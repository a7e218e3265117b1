// Readers of prompt blocks: short Markdown texts made of a heading line, an
// optional marker comment that tells the composition when the block is
// needed, and a body.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace doskel::core::prompts {

struct PromptMarker {
  std::vector<std::string> tools;  // tool patterns, in order
  bool mode_auto = false;
  bool screen_windows = false;
  bool operator==(const PromptMarker&) const = default;
};

struct PromptBlock {
  std::string title;
  int level = 0;
  std::optional<PromptMarker> marker;
  std::size_t chars = 0;  // characters of the text without marker comments
};

struct Heading {
  int level = 0;
  std::string title;
  bool operator==(const Heading&) const = default;
};

// A heading is one to six "#" at the very start of the line, followed by a
// space or the end of the line; the title is the rest, trimmed.
std::optional<Heading> parse_markdown_heading(std::string_view line);

// A comment line whose items name at least one of the keys "tools", "mode",
// "screen" or "when"; anything else is no marker.
std::optional<PromptMarker> parse_marker_comment(std::string_view line);

// None when the first line is no heading; the marker is read from line 2 only.
std::optional<PromptBlock> parse_prompt_block(std::string_view text);

// The title and level of the text's first heading outside fenced code when
// that heading starts the text; (none, 0) otherwise.
std::pair<std::optional<std::string>, int> block_heading_info(std::string_view text);

struct HeadingPosition {
  std::size_t offset = 0;  // byte offset of the line's start
  int level = 0;
  bool operator==(const HeadingPosition&) const = default;
};

// Every heading line outside fenced code, in order.
std::vector<HeadingPosition> block_headings(std::string_view text);

// The title of the line starting at `offset` when it is a heading.
std::optional<std::string> heading_title_at(std::string_view text, std::size_t offset);

// The first paragraph after the heading, backticks removed, cut to 300
// characters followed by "…" when longer.
std::string block_summary(std::string_view text);

// `text` without its marker-comment lines; lines inside fences are kept.
std::string strip_marker_comments(std::string_view text);

// True when a pattern equals the name, or ends in "*" and the name starts
// with the rest of it.
bool tool_matches_patterns(std::span<const std::string> patterns, std::string_view name);

// True when the block's marker lists tools and none of `names` matches them.
bool block_tools_none_offered(const PromptBlock& block, std::span<const std::string> names);

// True when the block has a marker and a name of either list matches its tools.
bool block_tools_any_listed(const PromptBlock& block, std::span<const std::string> used,
                            std::span<const std::string> wanted);

}  // namespace doskel::core::prompts

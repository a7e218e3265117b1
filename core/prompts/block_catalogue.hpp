// Lists derived from the built-in blocks and prompts: the catalogue shown
// beside a prompt's parts, and the blocks whose heading carries a tools
// marker, which the clarifier asks about one by one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core::prompts {

struct BlockInfo {
  std::string id;
  std::vector<std::string> used_by;  // built-in prompt ids, in file order
  std::optional<std::string> title;  // when the text starts with a heading
  int level = 0;
  std::string_view text;
  std::size_t chars = 0;  // characters of the whole text
};

struct ToolSection {
  std::string id;
  std::string title;  // backticks removed
  std::string summary;
  std::vector<std::string> tools;
  bool operator==(const ToolSection&) const = default;
};

// Compact's blocks first, then the other prompts' blocks in file order, then
// any block no prompt uses; recomputed at each call.
std::vector<BlockInfo> block_catalogue();

// Built on first use and kept for the life of the process.
std::span<const ToolSection> tool_sections();

}  // namespace doskel::core::prompts

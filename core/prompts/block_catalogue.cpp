#include "core/prompts/block_catalogue.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/prompt_block.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {
namespace {

std::vector<std::string> catalogue_ids() {
  std::vector<std::string> ids;
  const auto add = [&](std::string_view id) {
    if (std::ranges::find(ids, id) == ids.end()) ids.emplace_back(id);
  };
  if (const auto compact = find_builtin_recipe("compact"))
    for (const auto& id : compact->blocks) add(id);
  for (const Recipe& recipe : builtin_recipes())
    for (const auto& id : recipe.blocks) add(id);
  for (std::string_view id : builtin_block_ids()) add(id);
  return ids;
}

// The marker on the line right after the text's first heading outside
// fenced code.
std::optional<PromptMarker> marker_after_first_heading(std::string_view text) {
  const auto headings = block_headings(text);
  if (headings.empty()) return std::nullopt;
  const std::size_t end = text.find('\n', headings.front().offset);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view next = text.substr(end + 1);
  return parse_marker_comment(next.substr(0, next.find('\n')));
}

std::vector<ToolSection> build_tool_sections() {
  std::vector<ToolSection> sections;
  for (const BlockInfo& info : block_catalogue()) {
    if (info.id.ends_with("-original") || info.id == "citations" || info.id == "openui") continue;
    const auto marker = marker_after_first_heading(info.text);
    if (!marker || marker->tools.empty()) continue;
    if (std::ranges::any_of(sections, [&](const ToolSection& s) { return s.tools == marker->tools; }))
      continue;
    const auto headings = block_headings(info.text);
    std::string title = heading_title_at(info.text, headings.front().offset).value_or("");
    std::erase(title, '`');
    sections.push_back({info.id, std::move(title), block_summary(info.text), marker->tools});
  }
  return sections;
}

}  // namespace

std::vector<BlockInfo> block_catalogue() {
  std::vector<BlockInfo> catalogue;
  for (std::string& id : catalogue_ids()) {
    const auto text = find_block_text(id);
    if (!text) continue;
    BlockInfo info;
    for (const Recipe& recipe : builtin_recipes())
      if (recipe_lists_block(recipe, id)) info.used_by.push_back(recipe.id);
    auto [title, level] = block_heading_info(*text);
    info.id = std::move(id);
    info.title = std::move(title);
    info.level = level;
    info.text = *text;
    info.chars = utf8_length(*text);
    catalogue.push_back(std::move(info));
  }
  return catalogue;
}

std::span<const ToolSection> tool_sections() {
  static const std::vector<ToolSection> sections = build_tool_sections();
  return sections;
}

}  // namespace doskel::core::prompts

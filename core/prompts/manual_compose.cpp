/*
 * Turns a choice of prompt into the final text in steps that feed each other: an id is chosen, its
 * parts are read, their effective texts are collected, and the texts are assembled in order.
 * Assembly decides for one text at a time, from the heading and marker at its start, and lets text
 * without a marker follow the heading above it. Both public assemblies share one routine and
 * differ in whether the offered tools count.
 */
#include "core/prompts/manual_compose.hpp"

#include <optional>
#include <utility>

#include "core/prompts/prompt_block.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {
namespace {

// `offered` is none for the plain assembly, where tool markers do not count.
ComposedPrompt assemble(std::span<const std::string> texts,
                        std::optional<std::span<const std::string>> offered, bool multiple_windows) {
  ComposedPrompt composed;
  std::vector<std::pair<int, bool>> open;  // (level, kept) of the enclosing headings
  bool kept = true;
  for (const std::string& text : texts) {
    // A text that does not start with a heading skips this and shares the fate of the text before
    // it; headings further down a text are not looked at.
    if (const auto block = parse_prompt_block(text)) {
      while (!open.empty() && open.back().first >= block->level) open.pop_back();
      if (!block->marker) {
        kept = open.empty() || open.back().second;
      } else {
        // A marker decides alone, so a marked block can stay although its enclosing heading was
        // left out.
        const PromptMarker& marker = *block->marker;
        kept = !marker.mode_auto && (!marker.screen_windows || multiple_windows) &&
               (!offered || !block_tools_none_offered(*block, *offered));
        if (kept) composed.sections.push_back(block->title);
      }
      // Pushed even when left out, so that an unmarked "###" below a dropped "##" is dropped too.
      open.emplace_back(block->level, kept);
    }
    if (kept) composed.text += strip_marker_comments(text);
  }
  return composed;
}

}  // namespace

std::string windows_prompt_id(std::string_view id, bool multiple_windows) {
  if (id == "compact" && multiple_windows) return "multiple-windows";
  return std::string(id);
}

std::vector<std::string> collect_prompt_part_texts(std::span<const Part> parts) {
  std::vector<std::string> texts;
  texts.reserve(parts.size());
  for (const Part& part : parts) texts.emplace_back(part_text(part));
  return texts;
}

std::string choose_manual_prompt_id(const std::filesystem::path& folder, bool offers_citations,
                                    bool offers_openui, bool multiple_windows) {
  // Citations win when both are offered.
  if (offers_citations) return "scholar";
  if (offers_openui) return "openui";
  return windows_prompt_id(resolve_default_prompt_id(folder), multiple_windows);
}

std::vector<Part> manual_prompt_parts(const std::filesystem::path& folder, std::string_view id) {
  if (auto parts = read_custom_prompt(folder, id); parts && !parts->empty()) return std::move(*parts);
  const auto compact = find_builtin_recipe("compact");
  return compact ? recipe_parts(*compact) : std::vector<Part>{};
}

ComposedPrompt assemble_prompt(std::span<const std::string> texts, bool multiple_windows) {
  return assemble(texts, std::nullopt, multiple_windows);
}

ComposedPrompt assemble_prompt_for_tools(std::span<const std::string> texts,
                                         std::span<const std::string> offered, bool multiple_windows) {
  return assemble(texts, offered, multiple_windows);
}

}  // namespace doskel::core::prompts

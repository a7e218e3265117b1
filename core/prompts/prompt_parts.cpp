/*
 * Turns lists of parts into text and back to their simplest form. part_text decides what a single
 * part says, and joining, normalizing and the cached built-in texts all rest on that rule.
 */
#include "core/prompts/prompt_parts.hpp"

#include <map>

#include "core/prompts/builtin_blocks.hpp"

namespace doskel::core::prompts {
namespace {

std::map<std::string, std::string, std::less<>> build_builtin_texts() {
  std::map<std::string, std::string, std::less<>> texts;
  for (const Recipe& recipe : builtin_recipes()) texts[recipe.id] = parts_text(recipe_parts(recipe));
  return texts;
}

}  // namespace

std::string_view part_text(const Part& part) {
  // Points into the part or the block's text, so the part must outlive the view.
  if (part.text) return *part.text;
  if (part.block)
    if (const auto text = find_block_text(*part.block)) return *text;
  return {};
}

std::string parts_text(std::span<const Part> parts) {
  std::string out;
  for (const Part& part : parts) out += part_text(part);
  return out;
}

std::vector<Part> normalize_parts(std::vector<Part> parts) {
  std::vector<Part> out;
  for (Part& part : parts) {
    if (part.block && part.text)
      if (const auto block_text = find_block_text(*part.block); block_text && *block_text == *part.text)
        part.text.reset();
    // Tested after the reset above, so a part naming an unknown block without own text goes too.
    if (part_text(part).empty()) continue;
    out.push_back(std::move(part));
  }
  return out;
}

std::vector<Part> recipe_parts(const Recipe& recipe) {
  std::vector<Part> parts;
  for (const std::string& id : recipe.blocks) parts.push_back(Part{id, std::nullopt});
  return parts;
}

std::optional<std::string_view> builtin_prompt_text(std::string_view id) {
  // Initialised exactly once, also when several threads ask at the same time.
  static const auto texts = build_builtin_texts();
  const auto found = texts.find(id);
  if (found == texts.end()) return std::nullopt;
  // The map is static and never changed after it is built, so the view stays valid.
  return found->second;
}

}  // namespace doskel::core::prompts

// A system prompt as a list of parts: built-in blocks by id, the person's
// own texts, and built-in blocks whose text the person changed. A block used
// unchanged keeps only its id, so it follows the block when a later version
// of the program improves its text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {

struct Part {
  std::optional<std::string> block;
  std::optional<std::string> text;
  bool operator==(const Part&) const = default;
};

// `text` when present (even empty), else the known block's text, else "".
std::string_view part_text(const Part& part);

// The effective texts joined with nothing between them; block texts carry
// their own trailing blank lines.
std::string parts_text(std::span<const Part> parts);

// Edited blocks equal to their block become plain blocks; parts whose text
// is then empty are dropped; order kept.
std::vector<Part> normalize_parts(std::vector<Part> parts);

// One plain block part per block id of the built-in prompt.
std::vector<Part> recipe_parts(const Recipe& recipe);

// The text of a built-in prompt, computed once for all of them; none for
// another id.
std::optional<std::string_view> builtin_prompt_text(std::string_view id);

}  // namespace doskel::core::prompts

// A system prompt written as one Markdown text, matched back to the
// built-in blocks it is made of, so that unchanged blocks keep following the
// program's own texts and only the person's changes are kept as text.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/prompts/prompt_parts.hpp"

namespace doskel::core::prompts {

// Parts whose effective texts joined give back `text` (the last may differ
// in trailing white space). A section under a heading is matched to the
// block with that title, preferring the blocks of `reference`.
std::vector<Part> parse_markdown_prompt(std::string_view text, std::span<const Part> reference);

}  // namespace doskel::core::prompts

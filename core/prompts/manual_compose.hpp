// The system prompt of a turn that the clarifier does not compose: one
// prompt chosen by the turn's route tools and the number of windows, its
// parts read, and the blocks kept or left out by their marker comments.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/prompts/prompt_parts.hpp"
#include "core/prompts/prompt_sections.hpp"

namespace doskel::core::prompts {

// "compact" becomes "multiple-windows" with several windows; every other
// id is answered unchanged.
std::string windows_prompt_id(std::string_view id, bool multiple_windows);

// The effective text of each part, one entry per part (possibly empty).
std::vector<std::string> collect_prompt_part_texts(std::span<const Part> parts);

// The prompt chosen by the turn's decisions: "scholar" when it offers
// set_citations, else "openui" when it offers render_openui, else the
// person's default adapted to the number of windows.
std::string choose_manual_prompt_id(const std::filesystem::path& folder, bool offers_citations,
                                    bool offers_openui, bool multiple_windows);

// The prompt's parts; the blocks of "compact" when it has none.
std::vector<Part> manual_prompt_parts(const std::filesystem::path& folder, std::string_view id);

// Blocks marked for the automatic composition are always left out, those
// marked for several windows kept only with several; tool markers ignored.
ComposedPrompt assemble_prompt(std::span<const std::string> texts, bool multiple_windows);

// As `assemble_prompt`, and a block whose marker lists tools is left out
// when none of `offered` matches them.
ComposedPrompt assemble_prompt_for_tools(std::span<const std::string> texts,
                                         std::span<const std::string> offered, bool multiple_windows);

}  // namespace doskel::core::prompts

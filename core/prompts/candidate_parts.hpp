// The parts the automatic composition chooses from: the base prompt for the
// number of windows, with the new parts of every other system prompt merged
// in beside the parts they follow.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/prompts/prompt_parts.hpp"

namespace doskel::core::prompts {

struct CandidateParts {
  std::string base_id;  // "compact" or "multiple-windows"
  std::vector<Part> parts;
  std::vector<bool> in_base;  // one per part: one of the base prompt's own parts
};

CandidateParts candidate_prompt_parts(const std::filesystem::path& folder, bool multiple_windows);

}  // namespace doskel::core::prompts

// Setting up what a turn may still grant once its offered tools are final:
// the tools held back and the two tools the model asks for them with.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/tools/offered_tool.hpp"
#include "core/tools/turn_tool_set.hpp"

namespace doskel::core {

std::vector<std::string> spec_names(std::span<const ToolSpec> tools);

// Appends request_tools and find_tools to `offered` (each unless turned off)
// when the full set holds a tool that was held back, and answers the grant
// state. With nothing held back, or both grant tools turned off, nothing can
// be granted: the answer holds no held-back tool.
TurnToolSet offer_grant_tools(std::span<const ToolSpec> full_set, std::vector<ToolSpec>& offered,
                              std::span<const std::string> turned_off, std::vector<std::string> guide_blocks,
                              std::vector<std::string> sent_sections);

// Whether a grant state has anything left to grant.
bool can_grant(const TurnToolSet& tools);

}  // namespace doskel::core

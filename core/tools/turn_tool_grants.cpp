#include "core/tools/turn_tool_grants.hpp"

#include "core/tools/tool_catalogue.hpp"
#include "core/tools/tool_offering.hpp"

namespace doskel::core {

std::vector<std::string> spec_names(std::span<const ToolSpec> tools) {
  std::vector<std::string> names;
  names.reserve(tools.size());
  for (const ToolSpec& tool : tools) names.push_back(tool.name);
  return names;
}

TurnToolSet offer_grant_tools(std::span<const ToolSpec> full_set, std::vector<ToolSpec>& offered,
                              std::span<const std::string> turned_off, std::vector<std::string> guide_blocks,
                              std::vector<std::string> sent_sections) {
  TurnToolSet set;
  set.turned_off_names.assign(turned_off.begin(), turned_off.end());
  std::vector<ToolSpec> held = grantable_tools(full_set, spec_names(offered), turned_off);
  bool asked = false;
  if (!held.empty())
    for (ToolSpec& tool : tool_request_specs())
      if (tool_not_turned_off(turned_off, tool.name)) {
        offered.push_back(std::move(tool));
        asked = true;
      }
  set.offered_names = spec_names(offered);
  if (!asked) return set;
  set.held_back_specs = std::move(held);
  set.guide_blocks = std::move(guide_blocks);
  set.sent_sections = std::move(sent_sections);
  return set;
}

bool can_grant(const TurnToolSet& tools) { return !tools.held_back_specs.empty(); }

}  // namespace doskel::core

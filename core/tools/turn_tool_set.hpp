// The tools of one turn: what was offered, what is held back and may still be
// granted while the turn runs, and the record of every request for more.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/offered_tool.hpp"

namespace doskel::core {

// One request_tools or find_tools call, kept as its JSON object (keys sorted)
// for the turn's statistics and the debug feed.
using ToolRequestRecord = nlohmann::json;

struct TurnToolSet {
  // Sent with every later model step besides the specs offered at the start.
  std::vector<ToolSpec> granted_specs;
  std::vector<std::string> offered_names;
  // Exist for this turn but were not offered; a grant moves a spec from here
  // to `granted_specs`.
  std::vector<ToolSpec> held_back_specs;
  std::vector<std::string> turned_off_names;
  // The blocks of the person's guide, in order, each as written.
  std::vector<std::string> guide_blocks;
  // Titles of the guide sections the model has already received.
  std::vector<std::string> sent_sections;
  std::vector<std::string> granted_names;
  std::vector<ToolRequestRecord> tool_requests;
};

}  // namespace doskel::core

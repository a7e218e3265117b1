// The tools a turn starts from, before the clarifier or the person narrows
// them: the built-in ones, those the turn's situation adds, the connectors',
// less what the person's settings and the library rule out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/tools/offered_tool.hpp"

namespace doskel::core {

struct ToolListChoices {
  bool citations = false;
  bool openui = false;
  bool reference_apps = false;
  bool invites = false;  // a signed-in administrator of the account server
  std::vector<ToolSpec> connector_tools;
  std::vector<std::string> turned_off;
  std::size_t folder_count = 0;
  // Leaves both render tools for the composition to choose between.
  bool automatic = false;
};

struct ToolList {
  std::vector<ToolSpec> tools;
  bool folder_tools_dropped = false;
};

// The export tools are never offered: their output goes nowhere a model can
// see. Additions keep the order citations, OpenUI, reference apps, invite
// codes, connectors.
ToolList build_turn_tool_list(ToolListChoices choices);

}  // namespace doskel::core

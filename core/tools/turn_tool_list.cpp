#include "core/tools/turn_tool_list.hpp"

#include <algorithm>

#include "core/tools/tool_catalogue.hpp"
#include "core/tools/tool_offering.hpp"

namespace doskel::core {

ToolList build_turn_tool_list(ToolListChoices choices) {
  ToolList list;
  std::vector<ToolSpec>& tools = list.tools;
  tools = builtin_tool_specs();
  std::erase_if(tools,
                [](const ToolSpec& tool) { return tool.name == "export_pdf" || tool.name == "export_png"; });
  if (choices.citations) tools.push_back(set_citations_tool_spec());
  if (choices.openui) tools.push_back(render_openui_tool_spec());
  if (choices.reference_apps) tools.push_back(read_reference_app_tool_spec());
  if (choices.invites)
    for (ToolSpec& tool : invite_tool_specs()) tools.push_back(std::move(tool));
  for (ToolSpec& tool : choices.connector_tools) tools.push_back(std::move(tool));
  std::erase_if(tools,
                [&](const ToolSpec& tool) { return !tool_not_turned_off(choices.turned_off, tool.name); });
  list.folder_tools_dropped = drop_folder_tools(tools, choices.folder_count);
  if (!choices.automatic) keep_one_render_tool(tools, choices.openui);
  return list;
}

}  // namespace doskel::core

#include "core/prompts/prompt_test_tools.hpp"

#include <algorithm>

#include "core/prompts/connectors_section.hpp"
#include "core/tools/tool_catalogue.hpp"
#include "core/tools/tool_offering.hpp"

namespace doskel::core::prompts {

std::vector<ToolSpec> prompt_test_tools(store::Store& store, const connectors::ConnectorRegistry& registry,
                                        bool with_citations, bool with_openui) {
  std::vector<ToolSpec> tools = builtin_tool_specs();
  std::erase_if(tools,
                [](const ToolSpec& tool) { return tool.name == "export_png" || tool.name == "export_pdf"; });
  if (with_citations) tools.push_back(set_citations_tool_spec());
  if (with_openui) tools.push_back(render_openui_tool_spec());
  const auto states = store.connector_states();
  for (ToolSpec& tool :
       collect_connector_tools(registry, states ? *states : std::vector<store::ConnectorState>{}))
    tools.push_back(std::move(tool));
  const std::vector<std::string> off = read_model_tools_off(store);
  std::erase_if(tools, [&](const ToolSpec& tool) { return !tool_not_turned_off(off, tool.name); });
  drop_folder_tools(tools, store.folders().size());
  return tools;
}

}  // namespace doskel::core::prompts

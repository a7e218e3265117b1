#include "app/commands/tool_list_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/agent/tools/ops/operations.hpp"
#include "core/tools/tool_catalogue.hpp"

namespace doskel::app {

void register_tool_list_commands(Dispatcher& dispatcher) {
  dispatcher.add("tool_lists", [](CommandContext&) -> CommandResult {
    nlohmann::ordered_json model_tools = nlohmann::ordered_json::array();
    for (const auto& spec : core::builtin_tool_specs()) model_tools.push_back(spec.name);
    nlohmann::ordered_json page_operations = nlohmann::ordered_json::array();
    for (const std::string_view name : tools::page_operations()) page_operations.push_back(name);
    return nlohmann::ordered_json{{"model_tools", std::move(model_tools)},
                                  {"page_operations", std::move(page_operations)}};
  });
}

}  // namespace doskel::app

// The theme and design-system tools of a turn: the model makes a theme (with
// a logo it may download once the person agrees), reads the design systems
// and saves one of its own making.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent/turn/tool_answer.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/looks/design/design_library.hpp"
#include "base/error.hpp"

namespace doskel::app {

ToolAnswer create_theme(TurnState& turn, const nlohmann::json& input);
ToolAnswer get_design_system(TurnState& turn, const nlohmann::json& input);
ToolAnswer create_design_system(TurnState& turn, const nlohmann::json& input);

// The first design system whose id is the name's id, or whose name matches
// the trimmed name in any letter case; none when nothing matches.
Result<std::optional<DesignJson>> find_design_system(AppState& state, std::string_view name);

// "- <name>: <about>\n" per record, in list order.
std::string design_system_list_text(const std::vector<DesignJson>& list);

// Replaces every saved record of the same id with this one, appended last;
// it stays public when the one it replaces was.
Result<void> upsert_design_system(AppState& state, const DesignJson& record);

}  // namespace doskel::app

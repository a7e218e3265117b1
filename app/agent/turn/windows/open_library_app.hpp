// The `apps_open` tool of a turn: shows an app of the person's library in
// window 0 (it becomes the task's app) or in an extra window. Runs on the
// turn's task, which holds the task's conversation and its screen.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/agent/turn/tool_answer.hpp"
#include "app/state/task_session.hpp"
#include "core/connectors/connector.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::app {

struct AppState;

inline constexpr const char* kAppLibraryConnectorId = "apps";

ToolAnswer open_library_app_tool(AppState& state, std::uint64_t task_id, const nlohmann::json& input,
                                 core::screen::TiledScreen& screen, std::optional<CurrentApp>& screen_app,
                                 const core::connectors::ConnectorRegistry& connectors);

}  // namespace doskel::app

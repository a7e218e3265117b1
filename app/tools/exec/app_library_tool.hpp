// The App library connector's tools run against this process's library,
// with the signed-in account deciding whether new apps may be added.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::app {

struct AppState;

Result<nlohmann::ordered_json> run_app_library_tool(AppState& state, std::string_view tool,
                                                    const core::connectors::ConnectorValues& values,
                                                    const nlohmann::json& args);

}  // namespace doskel::app

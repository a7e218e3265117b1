// The services an approved operation runs with when the app itself asks for
// it (a turn, a page, a widget): the app's library and web client and, given
// a connector registry, that registry's tools and list, read through the
// saved connector states.
#pragma once

#include "app/agent/tools/exec/tool_executor.hpp"

namespace doskel::app::tools {

using ConnectorCall = decltype(ExecServices::call_connector);

// None for `connectors`: no connector tools. A `call_connector` given runs the
// connector tools instead of call_connector_tool (tests hand in a stand-in).
// `stop` is the caller's cancel: it becomes the services' `stop` and reaches
// every connector call.
ExecServices app_exec_services(AppState& state, Runtime* runtime,
                               const core::connectors::ConnectorRegistry* connectors = nullptr,
                               ConnectorCall call_connector = {}, std::stop_token stop = {});

}  // namespace doskel::app::tools

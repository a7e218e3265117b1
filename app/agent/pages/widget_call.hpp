// A call of an app page that touches the computer, the library or a
// connector (`widget_call`): the same checked road as a model's tool call
// (parse, the person's approval with origin "widget", execution), plus the
// window checks of `apps_open` and the pictures the page showed. Blocking;
// runs on the worker pool and may wait for the person without limit. The
// task's conversation lock is only ever tried, so a page call never waits
// behind a running turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/agent/tools/exec/exec_support.hpp"
#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::app {

struct AppState;
class Runtime;

// The neighbours a page call reaches beyond the state; a missing one makes
// the calls that need it answer that they are not available.
struct WidgetCallServices {
  const core::connectors::ConnectorRegistry* connectors = nullptr;
  // None: call_connector_tool over `connectors`.
  std::function<Result<tools::ojson>(const core::connectors::Connector&, const std::string& tool,
                                     const nlohmann::json& args)>
      call_connector;
};

inline constexpr std::string_view kWorkingOnScreen =
    "The assistant is working on this screen; try again in a moment.";

// `page` is the id of the page that calls: what the person allows "for this
// session" holds for that page alone, not for the task's other pages.
Result<tools::ojson> exec_widget_call(AppState& state, Runtime* runtime, std::uint64_t task,
                                      const std::string& page, const std::string& method,
                                      const nlohmann::json& args, const WidgetCallServices& services = {});

}  // namespace doskel::app

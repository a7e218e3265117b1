// A checked system operation of a desktop widget's app, run as a page of
// the main window runs it: the person's approval first (its card shows in
// the main window, under the widget's task), then the operation. A session
// answer holds for the page the widget shows now.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct AppState;
class Runtime;

Result<nlohmann::ordered_json> run_widget_sysop(AppState& state, Runtime& runtime, const sysop::SysOp& op,
                                                std::uint64_t task);

}  // namespace doskel::app

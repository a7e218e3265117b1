// The process-wide debug recorder as the app attaches it: failures of model
// calls and the like go on to become error reports. Tests in one process
// share it, so every test that needs one attaches this same kind; which test
// attaches first then changes nothing.
#pragma once

#include <memory>
#include <utility>

#include "app/platform/debug/debug_recorder.hpp"
#include "app/platform/report/error_reporter.hpp"

namespace doskel::app::testing {

inline DebugRecorder& app_debug_recorder() {
  if (!debug_recorder()) {
    DebugRecorderHooks hooks;
    route_debug_failures(hooks);
    attach_debug_recorder(std::make_shared<DebugRecorder>(std::move(hooks)));
  }
  return *debug_recorder();
}

}  // namespace doskel::app::testing

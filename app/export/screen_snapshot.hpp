// The app on a task's screen as the front end sees it, for the model's
// export tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

struct AppState;

struct ScreenSnapshot {
  std::string html;  // the page as it looks now, without scripts
  std::string title;
  double width = 0;
  double height = 0;
};

// This computer takes no snapshot of the screen: answers that the calling
// tool is not available.
Result<ScreenSnapshot> request_screen_snapshot(AppState& state, std::uint64_t task_id, std::string_view tool);

}  // namespace doskel::app

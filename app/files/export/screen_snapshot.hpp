// The app on a task's screen as the front end sees it, for the model's
// export tools.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// A reply waiting for the front end's snapshot of one request. This system
// asks for none (see above), so the list stays empty, but an answer for an
// id nobody waits for is harmless.
using SnapshotReply = std::function<void(std::optional<ScreenSnapshot>)>;
void wait_for_snapshot(std::uint64_t id, SnapshotReply reply);

// Completes and removes the first reply waiting for `id`; false when none.
// The reply runs after the list's lock is let go.
bool complete_snapshot(std::uint64_t id, std::optional<ScreenSnapshot> snapshot);

}  // namespace doskel::app

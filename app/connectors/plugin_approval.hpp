// The person's approval of a loaded connector: recorded for the exact
// manifest they reviewed, never for one that changed on disk since. A
// connector that needs nothing filled in is turned on at once; one with an
// empty required field waits for its settings to be saved. Blocking (the
// library); any pool thread.
#pragma once

#include <string>

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::string_view kReviewAgainText =
    "The connector changed while you were reviewing it. Review it again.";

// Records the approval of `id` for `hash` (the hash the review showed);
// else the text for the person. A failure after the approval was recorded
// leaves it recorded.
Result<void> approve_loaded_connector(AppState& state, const std::string& id, const std::string& hash);

}  // namespace doskel::app

// Putting a library app back on a task's screen after its current version
// changed underneath it (a version restored or stepped to, a delete or an
// undo). Call it from a pool: it reads the library, and showing the app
// waits for the task's conversation lock.
#pragma once

#include <cstdint>
#include <string>

#include "app/library/opened_app.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// Shows the app as the library keeps it now, as a fresh conversation whose
// request is the app's first one ("" when its chain cannot be read), closing
// with `message`. A store failure is answered as its text, an app no longer
// live as "That app is no longer in the library."; either way nothing is shown.
Result<OpenedApp> show_current_version(AppState& state, std::uint64_t task, std::int64_t app,
                                       const std::string& message);

// The same after a delete or an undo, where the library change stands
// whatever happens on screen: the request shown, "" when nothing was.
std::string reshow_app_in_task(AppState& state, std::uint64_t task, std::int64_t app,
                               const std::string& message);

}  // namespace doskel::app

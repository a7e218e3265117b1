// Showing an app of the library on a task's screen at the person's request,
// as a fresh conversation or into one of the task's extra windows. Any
// thread but the event loop: it waits for the task's conversation lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/agent/turn/saved_apps/saved_app_screen.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// Shows the app as a fresh conversation with its own saved windows and a
// new session name; `request` becomes the conversation's only request and
// `message` the closing text. Waits for a running turn; callers refuse busy
// tasks first.
void show_app_in_task(AppState& state, std::uint64_t task, const SavedApp& app, const std::string& request,
                      const std::string& message);

// `window` n (1 up to the extra windows on screen) puts the app there and
// keeps the conversation; 0 with extra windows on screen keeps them beside
// the app; otherwise the app comes with its own saved windows. All but
// window n start the conversation afresh with `request` alone.
Result<void> open_app_in_task(AppState& state, std::uint64_t task, std::optional<std::uint64_t> window,
                              const SavedApp& app, const std::string& request, const std::string& message);

}  // namespace doskel::app

// Showing a page in window 0 of a task: the page is registered for the
// task and its view told with one "agent://render" event. Every way a page
// reaches window 0 (a turn's interface, a saved app or layout reopened, a
// window moved over, a prompt test's report) goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/task_session.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// The event's members beyond the page's id and title.
struct WindowZeroPage {
  std::string title;
  std::optional<CurrentApp> app;  // "app": the saved app the page is kept as
  bool cached = false;            // "cached": from the library, not made now
  std::optional<bool> keep;       // "keep": whether the extra windows stay
  bool moved = false;             // "moved": brought over from another window
};

// Registers `html` as a page of the task (under `page_id` when given) and
// shows it in window 0; answers the page's id, or why the view could not
// be told.
Result<std::string> show_in_window_zero(AppState& state, std::uint64_t task, std::string html,
                                        const WindowZeroPage& page, std::string page_id = {});

// Tells the view to show the registered page `id` in window 0.
Result<void> emit_window_zero_page(std::uint64_t task, const std::string& id, const WindowZeroPage& page);

}  // namespace doskel::app

// Ties a task's extra windows to the rest of the system: registering a
// window's page and telling the front end, and keeping the windows with the
// saved app on screen. Callers hold the task session's screen lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::app {

struct AppState;
struct ConversationState;

// Registers a copy of window n's page for the task and emits "agent://split"
// with the arrangement, "index", "id" and "title". n is an open extra window.
// The page is bound to the saved app it shows, else to `app` (the app whose
// windows these are), unless it is a shell window.
void emit_screen_windows(AppState& state, std::uint64_t task_id, const core::screen::TiledScreen& screen,
                         std::uint64_t n, std::optional<std::int64_t> app = std::nullopt);

// Puts the page into window n with the person's column setting and tells the
// front end; on failure nothing is emitted and the text is answered.
Result<void> update_screen_windows(AppState& state, std::uint64_t task_id, core::screen::TiledScreen& screen,
                                   std::uint64_t n, std::string title, std::string html,
                                   const std::optional<core::screen::Place>& place, bool shell);

// Keeps the windows that belong to the app on screen with it; shell windows
// are left out. A store failure only reaches standard error.
void save_app_windows(AppState& state, const ConversationState& conversation);

}  // namespace doskel::app

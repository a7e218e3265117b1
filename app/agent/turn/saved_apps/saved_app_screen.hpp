// Putting a library app back on a task's screen without asking the model.
// Every operation here runs while the caller holds the task's conversation
// lock, so a turn and a page call never change the screen at once; events
// go out under that lock in the order the front end needs them.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "core/screen/tiled_screen.hpp"
#include "store/store/records/windows.hpp"

namespace doskel::app {

struct AppState;
struct ConversationState;

struct SavedApp {
  std::int64_t id = 0;
  std::string title;
  std::string html;
  core::screen::TiledScreen layout;  // the extra windows saved with the app
};

// The app as the library answers it, its saved windows made a screen.
SavedApp saved_app_from_cache(const store::CachedApp& cached);

// What the conversation records about a display the model did not make.
struct LibraryNotes {
  std::string exchange_id;
  std::string model_note;
  std::string closing;
  std::string request;
  std::string done;
  std::string page_id;  // empty: a fresh random one
};

inline constexpr std::string_view kOpenedFromLibrary =
    "Opened from your library. Type `/rebuild` to generate a fresh one.";

// Shows the page in window 0 as the conversation's current app, if any;
// with `keep` the windows on screen stay, otherwise the layout's windows
// are announced one by one.
void show_library_app(AppState& state, std::uint64_t task, ConversationState& conversation,
                      const std::string& title, const std::string& html, core::screen::TiledScreen layout,
                      bool keep, const LibraryNotes& notes);

// Puts the saved app into window 0. Library bookkeeping failures are ignored.
void reopen_saved_app(AppState& state, std::uint64_t task, ConversationState& conversation,
                      const SavedApp& app, const std::string& request, const std::string& done);

// Puts the saved app into extra window n (1 or more); answers the screen's
// failure text, in which case nothing is recorded or announced.
Result<void> open_saved_app_in_window(AppState& state, std::uint64_t task, ConversationState& conversation,
                                      const SavedApp& app, std::uint64_t n, const std::string& request,
                                      bool without_records);

}  // namespace doskel::app

// The current app of a task and the one gate through which apps enter the
// library. Other subsystems (publishing, sharing, desktop widgets) call
// these too, so their texts are part of what they promise. Any thread but
// the event loop: the store calls block.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// An app asked for by its number that is gone.
inline constexpr const char* kAppGone = "That app is no longer in the library.";

// The app on the task's screen. Never waits: while a turn holds the task it
// answers the busy text at once.
Result<std::int64_t> require_task_app(AppState& state, std::uint64_t task);

// Adds a new app stamped with the provider and model now chosen; refuses an
// account that may not create apps. A blank request stores the title.
Result<std::int64_t> library_insert_app(AppState& state, const std::string& request, const std::string& title,
                                        const std::string& html);

struct LibraryEntry {
  std::int64_t id = 0;
  bool added = false;
};

// The app whose page is exactly `html`; added only when there is none, so a
// page already kept needs no right to create apps.
Result<LibraryEntry> library_find_or_add_html(AppState& state, const std::string& request,
                                              const std::string& title, const std::string& html);

// The same for a page taken from a file, whose new app comes with
// `request` logged and linked to it in the same transaction.
Result<LibraryEntry> library_take_in_page(AppState& state, const std::string& request,
                                          const std::string& title, const std::string& html);

}  // namespace doskel::app

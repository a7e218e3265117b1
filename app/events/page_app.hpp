// Which saved app a page in window 0 belongs to. The window keeps a page's
// storage under its app, so the same app finds its data in every task and
// every kind of window; a page not saved yet keeps it under the page until
// "agent://saved" names its app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/task_session.hpp"

namespace doskel::app {

// Adds "app" (the saved app's id) to an "agent://render" payload; a page of
// no saved app gets no member.
nlohmann::json with_page_app(nlohmann::json payload, const std::optional<CurrentApp>& app);

// Tells the window that the page `page` of the task is now kept as `app`.
void announce_saved_page(std::uint64_t task_id, const std::string& page, std::int64_t app);

}  // namespace doskel::app

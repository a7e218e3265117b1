// Remembers the pictures a saved app on a task's screen showed through its
// page calls, for publishing to offer later.
//
// Each (library, app) has an entry in one process-wide cache behind one
// mutex: the app's last fingerprint, when it was made, and its record. The
// app's HTML is read and fingerprinted at most once every 5 seconds, and
// never while the cache is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace doskel::app {

struct AppState;

// Called by the page-call executor once a call has succeeded and been
// answered. Never waits for a running turn and never fails its caller:
// when the task is busy, shows no saved app, or the library cannot be read,
// nothing is recorded.
void record_shown_resource(AppState& state, std::uint64_t task_id, std::string_view method,
                           const nlohmann::json& args, const nlohmann::json& answer);

// The same at a given moment of the monotonic clock.
void record_shown_resource_at(AppState& state, std::uint64_t task_id, std::string_view method,
                              const nlohmann::json& args, const nlohmann::json& answer,
                              std::chrono::steady_clock::time_point now);

}  // namespace doskel::app

// Every request runs as one task of the runtime: its spreadsheets are
// attached, its statistics gathered and written however it ends, and a
// failure is reported to the person once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/turn/turn_context.hpp"
#include "app/state/task_session.hpp"
#include "base/error.hpp"

namespace doskel::app {

// "ok", "refused" (the model declined) or "error".
std::string_view turn_outcome(const Result<void>& result);

// The set-up, then the services' step loop.
Result<void> run_turn(TurnContext& turn);

// The body of the turn's task; `stop` is the task's cancel. `finished`, when
// given, is set once the row is written, before the closing events.
void run_turn_task(AppState& state, Runtime& runtime, const TurnServices& services,
                   const TurnRequest& request, std::stop_token stop,
                   const std::shared_ptr<std::atomic<bool>>& finished = nullptr);

// Starts run_turn_task on the runtime and answers its handle at once; the
// handle is marked finished when the task has ended, its row written.
TurnHandle spawn_turn(Runtime& runtime, AppState& state, std::shared_ptr<const TurnServices> services,
                      TurnRequest request);

// The tasks whose turn, started by spawn_turn, has not ended yet; any thread.
std::vector<std::uint64_t> running_turn_tasks();

}  // namespace doskel::app

#include "app/agent/turn/turn_task.hpp"

#include <nlohmann/json.hpp>

#include "app/agent/saved_apps/saved_apps_turn.hpp"
#include "app/agent/turn/turn_connect.hpp"
#include "app/agent/turn/turn_setup.hpp"
#include "app/agent/turn/turn_sheets.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/commands/user_message.hpp"
#include "app/debug/debug_recorder.hpp"
#include "app/events/task_events.hpp"
#include "app/runtime/runtime.hpp"
#include "base/try.hpp"
#include "core/connectors/connector_list.hpp"

namespace doskel::app {
namespace {

constexpr std::string_view kDeclined = "The model declined";

// Marks the handle finished on every way out of the task.
struct FinishedMark {
  std::shared_ptr<std::atomic<bool>> finished;
  ~FinishedMark() { finished->store(true); }
};

}  // namespace

std::string_view turn_outcome(const Result<void>& result) {
  if (result) return "ok";
  return result.error().message.starts_with(kDeclined) ? "refused" : "error";
}

TurnServices default_turn_services() {
  TurnServices services;
  services.loop = run_turn_loop;
  services.saved_apps = run_saved_apps_step;
  services.connectors = &core::connectors::builtin_connectors();
  return services;
}

Result<void> run_turn(TurnContext& turn) {
  TRY(setup, set_up_turn(turn));
  if (turn.stopped()) return std::unexpected(Error::cancelled());
  if (setup.answered_from_library) return {};
  if (!turn.services.loop) return run_turn_loop(turn, setup);
  return turn.services.loop(turn, setup);
}

void run_turn_task(AppState& state, Runtime& runtime, const TurnServices& services, TurnRequest request,
                   std::stop_token stop, const std::shared_ptr<std::atomic<bool>>& finished) {
  // Held for the whole task: the request only borrows it.
  const std::shared_ptr<TaskSession> session = request.session;
  const std::uint64_t task = session->task_id;
  if (!attach_request_spreadsheets(state, runtime, services, request, stop)) return;

  Result<void> result;
  {
    TurnStats stats(state, task, !request.stats);
    TurnContext turn{state, runtime, services, request, *session, stats, stop};
    result = run_turn(turn);
    // A stop ends the turn quietly: the cancel command tells the views, and
    // the row keeps the outcome "cancelled".
    if (!result && (result.error().kind == ErrorKind::Cancelled || stop.stop_requested())) return;
    stats.record.outcome = std::string(turn_outcome(result));
    finish_turn_tool_stats(stats);
  }
  // The row is written and the task is free before the views hear of the
  // end, so a request sent in answer to it is never refused as busy.
  if (finished) finished->store(true);
  debug_feed_emit("turn_end", nlohmann::json{{"task", task}, {"ok", result.has_value()}});
  if (!result)
    (void)emit_task_event(task, "agent://error", nlohmann::json{{"message", result.error().message}});
}

TurnHandle spawn_turn(Runtime& runtime, AppState& state, std::shared_ptr<const TurnServices> services,
                      TurnRequest request) {
  TurnHandle handle;
  handle.stop = runtime.spawn_cancellable([&runtime, &state, services = std::move(services),
                                           request = std::move(request),
                                           finished = handle.finished](std::stop_token stop) mutable {
    FinishedMark mark{finished};
    run_turn_task(state, runtime, *services, std::move(request), stop, finished);
  });
  return handle;
}

}  // namespace doskel::app

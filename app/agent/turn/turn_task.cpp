#include "app/agent/turn/turn_task.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/agent/tools/sqlite_connector_paths.hpp"
#include "app/agent/turn/attached_sheets.hpp"
#include "app/agent/turn/saved_apps/saved_apps_turn.hpp"
#include "app/agent/turn/turn_connect.hpp"
#include "app/agent/turn/turn_setup.hpp"
#include "app/agent/turn/turn_sheets.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/connectors/connector_warm_up.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/platform/folders/home_paths.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/platform/runtime/free_memory.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "base/try.hpp"
#include "core/connectors/connector_list.hpp"

namespace doskel::app {
namespace {

// The tasks of the turns not yet ended, each once per turn, so the orderly
// quit can stop every one of them.
std::mutex running_lock;
std::multiset<std::uint64_t> running_tasks;

// Marks the handle finished, and the task's turn ended, on every way out of
// the task.
struct FinishedMark {
  std::shared_ptr<std::atomic<bool>> finished;
  std::uint64_t task = 0;
  ~FinishedMark() {
    finished->store(true);
    std::lock_guard lock(running_lock);
    if (auto it = running_tasks.find(task); it != running_tasks.end()) running_tasks.erase(it);
  }
};

}  // namespace

std::string_view turn_outcome(const Result<void>& result) {
  if (result) return "ok";
  return result.error().is(ErrorKind::Refused) ? "refused" : "error";
}

TurnServices default_turn_services() {
  TurnServices services;
  services.loop = run_turn_loop;
  services.saved_apps = run_saved_apps_step;
  services.connectors = &core::connectors::builtin_connectors();
  services.privacy_scrub = app_privacy_scrub;
  services.privacy_log_request = app_privacy_log;
  folders::databases_dir();
  services.databases_dir = folders::home_dir().databases;
  services.attach_spreadsheets = attach_spreadsheets_task;
  services.sqlite_databases = tools::sqlite_connector_databases;
  services.sqlite_add_path = tools::sqlite_connector_add_path;
  services.sqlite_remove_path = tools::sqlite_connector_remove_path;
  return services;
}

Result<void> run_turn(TurnContext& turn) {
  // Connectors not ready yet start getting ready; the turn does not wait
  // for them, and offers their tools once they are.
  if (turn.services.connectors) start_connector_warm_ups(turn.state);
  TRY(setup, set_up_turn(turn));
  if (turn.stopped()) return std::unexpected(Error::cancelled());
  if (setup.answered_from_library) return {};
  if (!turn.services.loop) return run_turn_loop(turn, setup);
  return turn.services.loop(turn, setup);
}

void run_turn_task(AppState& state, Runtime& runtime, const TurnServices& services,
                   const TurnRequest& request, std::stop_token stop,
                   const std::shared_ptr<std::atomic<bool>>& finished) {
  // Held for the whole task: the request only borrows it.
  const std::shared_ptr<TaskSession> session = request.session;
  const std::uint64_t task = session->task_id;
  std::optional<std::string> sheets_note =
      attach_request_spreadsheets(state, runtime, services, request, stop);
  if (!sheets_note) return;

  Result<void> result;
  std::optional<TurnDone> done;
  {
    TurnStats stats(state, task, !request.stats);
    TurnContext turn{state, runtime, services, request, *session, stats, stop};
    turn.text = request.text;
    turn.notes = request.notes + *sheets_note;
    result = run_turn(turn);
    // A stop ends the turn quietly: the cancel command tells the views, and
    // the row keeps the outcome "cancelled".
    if (!result && (result.error().kind == ErrorKind::Cancelled || stop.stop_requested())) return;
    stats.record.outcome = std::string(turn_outcome(result));
    finish_turn_tool_stats(stats);
    done = std::move(turn.done);
  }
  // The row is written and the task is free before the views hear of the
  // end, so a request sent in answer to it is never refused as busy, and a
  // usage report asked for at once counts this turn.
  if (finished) finished->store(true);
  debug_feed_emit("turn_end", nlohmann::json{{"task", task}, {"ok", result.has_value()}});
  if (done) (void)emit_done(task, *done);
  if (!result) (void)emit_error(task, result.error().message);
}

TurnHandle spawn_turn(Runtime& runtime, AppState& state, std::shared_ptr<const TurnServices> services,
                      TurnRequest request) {
  TurnHandle handle;
  const std::uint64_t task = request.session->task_id;
  {
    std::lock_guard lock(running_lock);
    running_tasks.insert(task);
  }
  handle.stop = runtime.spawn_cancellable([&runtime, &state, services = std::move(services),
                                           request = std::move(request), finished = handle.finished,
                                           task](std::stop_token stop) mutable {
    FinishedMark mark{finished, task};
    run_turn_task(state, runtime, *services, request, stop, finished);
    // What the turn built its request in is free by now; without this the
    // thread's arena would keep it, and grow with each longer request.
    give_back_free_memory();
  });
  return handle;
}

std::vector<std::uint64_t> running_turn_tasks() {
  std::lock_guard lock(running_lock);
  std::vector<std::uint64_t> tasks(running_tasks.begin(), running_tasks.end());
  tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
  return tasks;
}

}  // namespace doskel::app
